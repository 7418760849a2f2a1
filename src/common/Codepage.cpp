#include "common/Codepage.h"

#include <cerrno>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tavrel {
namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " +
                                     to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts the whole input; an input sequence that cannot be converted is
    // replaced by '?' and skipped by `skip(rest)` bytes.
    template <typename Skip> std::string Convert(std::string_view in, Skip skip) {
        std::string out;
        out.reserve(in.size() + in.size() / 2 + 8);
        char buffer[1024];
        char* src = const_cast<char*>(in.data());
        size_t left = in.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (left > 0) {
            char* dst = buffer;
            size_t room = sizeof buffer;
            size_t rc = iconv(cd_, &src, &left, &dst, &room);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (rc != static_cast<size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: a sequence the target cannot hold or the source
            // does not form.
            out.push_back('?');
            size_t n = skip(std::string_view(src, left));
            src += n;
            left -= n;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence at the start of `s`, at least 1 so that the
// conversion always moves on.
size_t Utf8SequenceLength(std::string_view s) {
    auto lead = static_cast<unsigned char>(s[0]);
    size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    size_t i = 1;
    while (i < n && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

// One byte: a lead byte whose trail does not form a GBK character is skipped
// alone, so that the next character is not lost with it.
size_t SkipOneByte(std::string_view) {
    return 1;
}

// Converters kept for the next caller, one per caller at a time. Not
// thread_local: a thread_local object with a destructor keeps the shared
// library that holds it loaded for as long as its thread lives, and the
// simulated reader library carries this code: a later dlopen of it from
// another folder would get the old copy, still bound to the old folder.
class ConverterPool {
public:
    ConverterPool(const char* to, const char* from) : to_(to), from_(from) {}

    template <typename Skip> std::string Convert(std::string_view in, Skip skip) {
        std::unique_ptr<Converter> converter = Take();
        std::string out = converter->Convert(in, skip);
        Give(std::move(converter));
        return out;
    }

    // The same for a target that keeps ASCII as it is and a source in which
    // no byte of a longer character is ASCII: only the runs beyond ASCII go
    // through iconv, which takes two steps per character. A log entry is
    // mostly ASCII.
    template <typename Skip> std::string ConvertBeyondAscii(std::string_view in, Skip skip) {
        auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
        size_t i = 0;
        while (i < in.size() && ascii(in[i]))
            ++i;
        if (i == in.size())
            return std::string(in);
        std::unique_ptr<Converter> converter = Take();
        std::string out(in.substr(0, i));
        while (i < in.size()) {
            size_t wide = i;
            while (i < in.size() && !ascii(in[i]))
                ++i;
            out += converter->Convert(in.substr(wide, i - wide), skip);
            size_t narrow = i;
            while (i < in.size() && ascii(in[i]))
                ++i;
            out.append(in.substr(narrow, i - narrow));
        }
        Give(std::move(converter));
        return out;
    }

private:
    std::unique_ptr<Converter> Take() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!idle_.empty()) {
                std::unique_ptr<Converter> converter = std::move(idle_.back());
                idle_.pop_back();
                return converter;
            }
        }
        return std::make_unique<Converter>(to_, from_);
    }
    void Give(std::unique_ptr<Converter> converter) {
        std::lock_guard<std::mutex> guard(lock_);
        idle_.push_back(std::move(converter));
    }

    const char* to_;
    const char* from_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Converter>> idle_;
};

} // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    static ConverterPool pool("GBK", "UTF-8");
    return pool.ConvertBeyondAscii(utf8, Utf8SequenceLength);
}

std::string GbkToUtf8(std::string_view gbk) {
    static ConverterPool pool("UTF-8", "GBK");
    return pool.Convert(gbk, SkipOneByte);
}

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0; // overlong
            else if (b == 0xED)
                high = 0x9F; // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90; // overlong
            else if (b == 0xF4)
                high = 0x8F; // past U+10FFFF
        } else {
            return false; // continuation byte, C0, C1 or F5..FF
        }
        if (i + length > s.size())
            return false;
        auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < low || second > high)
            return false;
        for (size_t k = 2; k < length; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace tavrel
