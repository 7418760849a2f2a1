#include "common/Codepage.h"

#include <algorithm>
#include <array>
#include <atomic>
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
    // no byte of a longer character is ASCII: only the runs beyond ASCII are
    // converted, by `fast(run, out)` where it can (it appends and returns
    // true) and by iconv, which takes two steps per character, where it
    // cannot. A log entry is mostly ASCII.
    template <typename Skip, typename Fast>
    std::string ConvertBeyondAscii(std::string_view in, Skip skip, Fast fast) {
        auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
        size_t i = 0;
        while (i < in.size() && ascii(in[i]))
            ++i;
        if (i == in.size())
            return std::string(in);
        std::unique_ptr<Converter> converter;
        // GBK is never longer than the UTF-8 it comes from.
        std::string out;
        out.reserve(in.size());
        out.append(in.substr(0, i));
        while (i < in.size()) {
            size_t wide = i;
            while (i < in.size() && !ascii(in[i]))
                ++i;
            std::string_view run = in.substr(wide, i - wide);
            if (!fast(run, out)) {
                if (!converter)
                    converter = Take();
                out += converter->Convert(run, skip);
            }
            size_t narrow = i;
            while (i < in.size() && ascii(in[i]))
                ++i;
            out.append(in.substr(narrow, i - narrow));
        }
        if (converter)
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

// The GBK bytes of the characters of the Basic Multilingual Plane, 256 at a
// time, each page asked of iconv itself the first time one of its
// characters comes: every log entry is converted, and a lookup per character
// costs a fraction of iconv's steps while giving iconv's own answers.
class GbkTable {
public:
    explicit GbkTable(ConverterPool& pool) : pool_(pool) {}

    // Appends the GBK form of `run` (bytes beyond ASCII only) and returns
    // true when every character in it is well-formed UTF-8 of the plane and
    // has a GBK form; otherwise leaves `out` as it was and returns false.
    bool Append(std::string_view run, std::string& out) {
        size_t start = out.size();
        size_t i = 0;
        while (i < run.size()) {
            char32_t c = 0;
            size_t n = DecodeTwoOrThree(run.substr(i), c);
            const TPage* page = n ? PageOf(c >> 8) : nullptr;
            if (!page || page->length[c & 0xFF] == 0) {
                out.resize(start);
                return false;
            }
            out.append(page->bytes[c & 0xFF], page->length[c & 0xFF]);
            i += n;
        }
        return true;
    }

private:
    struct TPage {
        char bytes[256][2];
        unsigned char length[256]; // 0: not in GBK (or not a character)
    };

    // The length of the two- or three-byte UTF-8 sequence at the start of
    // `s` and its character; 0 for anything else, which iconv is left to
    // judge.
    static size_t DecodeTwoOrThree(std::string_view s, char32_t& c) {
        auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
        auto trail = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
        unsigned char lead = byte(0);
        if (lead >= 0xC2 && lead <= 0xDF && trail(1)) {
            c = (char32_t(lead & 0x1F) << 6) | (byte(1) & 0x3F);
            return 2;
        }
        if (lead >= 0xE0 && lead <= 0xEF && trail(1) && trail(2)) {
            c = (char32_t(lead & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
            // An overlong form is no character (the pages hold no
            // surrogates).
            return c < 0x800 ? 0 : 3;
        }
        return 0;
    }

    const TPage* PageOf(char32_t high) {
        if (const TPage* page = pages_[high].load(std::memory_order_acquire))
            return page;
        std::lock_guard<std::mutex> guard(lock_);
        if (const TPage* page = pages_[high].load(std::memory_order_relaxed))
            return page;
        auto page = std::make_unique<TPage>();
        for (char32_t low = 0; low < 256; ++low) {
            char32_t c = high << 8 | low;
            page->length[low] = 0;
            if (c < 0x80 || (c >= 0xD800 && c <= 0xDFFF))
                continue;
            char utf8[3];
            size_t n = 0;
            if (c < 0x800) {
                utf8[n++] = static_cast<char>(0xC0 | c >> 6);
            } else {
                utf8[n++] = static_cast<char>(0xE0 | c >> 12);
                utf8[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            }
            utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
            // No character of the plane but '?' itself becomes '?': that is
            // iconv's "no GBK form".
            std::string gbk = pool_.Convert(std::string_view(utf8, n), Utf8SequenceLength);
            if (gbk == "?" || gbk.empty() || gbk.size() > 2)
                continue;
            page->length[low] = static_cast<unsigned char>(gbk.size());
            std::copy(gbk.begin(), gbk.end(), page->bytes[low]);
        }
        pages_[high].store(page.get(), std::memory_order_release);
        owned_.push_back(std::move(page));
        return owned_.back().get();
    }

    ConverterPool& pool_;
    std::array<std::atomic<const TPage*>, 256> pages_{};
    std::mutex lock_;
    std::vector<std::unique_ptr<TPage>> owned_; // guarded by lock_
};

} // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    static ConverterPool pool("GBK", "UTF-8");
    static GbkTable table(pool);
    return pool.ConvertBeyondAscii(
        utf8, Utf8SequenceLength,
        [](std::string_view run, std::string& out) { return table.Append(run, out); });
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
