// Keeps the exchanges shown in docs/protocol.md equal to the recorded wire
// cases, so that the document cannot say what the programs do not do.
//
//   tavrel-protocol-doc DOC CASES             rewrite DOC's exchanges in place
//   tavrel-protocol-doc --check DOC CASES     exit 1 if DOC is out of date
//   tavrel-protocol-doc --extract DOC CASES OUT
//       write the parts the schema check reads into OUT: every response of
//       every case (OUT/KIND/NAME.N.response) and every request of the
//       exchanges DOC shows as samples (OUT/KIND/NAME.N.request)
//
// In DOC, an exchange is the text between a line
//   <!-- exchange: KIND/NAME -->   (or  <!-- exchange: KIND/NAME sample -->)
// and the next line  <!-- end of exchange -->.
#include "e2e/WireCaseFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrel;

namespace {

constexpr const char* EndMarker = "<!-- end of exchange -->";
// A run of one byte longer than this is shown by its count.
constexpr size_t LongestRun = 40;

struct TMarker {
    std::string kind;
    std::string name;
    bool sample = false;
};

bool ParseMarker(const std::string& line, TMarker& marker) {
    static const std::regex form(R"(^<!-- exchange: ([a-z]+)/([A-Za-z0-9_-]+)( sample)? -->$)");
    std::smatch m;
    if (!std::regex_match(line, m, form))
        return false;
    marker = {m[1], m[2], m[3].matched};
    return true;
}

// Length of the UTF-8 sequence starting at i, or 0 when it is not valid.
size_t Utf8Length(const std::string& s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return n;
}

// The bytes as the document shows them: printable UTF-8 as it is, line feeds
// as line breaks, and everything else in a notation the document explains.
std::string Show(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == bytes[i])
            ++run;
        if (run > LongestRun && c >= 0x20 && c < 0x7F) {
            out += "⟨" + std::to_string(run) + " × " + std::string(1, bytes[i]) + "⟩";
            i += run;
            continue;
        }
        size_t n = Utf8Length(bytes, i);
        char hex[8];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += '\n';
        else if (n == 0 || c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            n = 1;
        } else {
            out.append(bytes, i, n);
        }
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string Exchange(const fs::path& cases, const TMarker& marker) {
    TCaseExchanges wire = ReadCaseExchanges(cases / marker.kind / marker.name);
    std::string out = "```text\n";
    for (size_t i = 0; i < wire.requests.size(); ++i) {
        out += "→ " + Show(wire.requests[i]) + "\\0\n";
        const std::string& answer = wire.responses[i];
        out += answer.empty() ? "← (no answer: the connection is closed)\n"
                              : "← " + Show(answer) + "\\0\n";
    }
    return out + "```\n";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The document with every exchange made anew from its case.
std::string Generate(const std::string& doc, const fs::path& cases,
                     std::vector<TMarker>* markers = nullptr) {
    std::string out;
    std::vector<std::string> lines = Lines(doc);
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i] + "\n";
        TMarker marker;
        if (!ParseMarker(lines[i], marker))
            continue;
        size_t end = i + 1;
        while (end < lines.size() && lines[end] != EndMarker)
            ++end;
        if (end == lines.size())
            throw std::runtime_error("line " + std::to_string(i + 1) + ": no \"" + EndMarker +
                                     "\" after the exchange " + marker.kind + "/" + marker.name);
        out += Exchange(cases, marker) + EndMarker + "\n";
        if (markers)
            markers->push_back(marker);
        i = end;
    }
    return out;
}

void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

void Extract(const std::string& doc, const fs::path& cases, const fs::path& out) {
    for (const auto& kind : fs::directory_iterator(cases)) {
        if (!kind.is_directory())
            continue;
        for (const auto& file : fs::directory_iterator(kind.path())) {
            if (file.path().extension() != ".request")
                continue;
            fs::path base = file.path();
            base.replace_extension();
            TCaseExchanges wire = ReadCaseExchanges(base);
            for (size_t i = 0; i < wire.responses.size(); ++i)
                if (!wire.responses[i].empty())
                    Put(out / kind.path().filename() /
                            (base.filename().string() + "." + std::to_string(i + 1) + ".response"),
                        wire.responses[i]);
        }
    }
    std::vector<TMarker> markers;
    Generate(doc, cases, &markers);
    for (const TMarker& marker : markers) {
        if (!marker.sample)
            continue;
        TCaseExchanges wire = ReadCaseExchanges(cases / marker.kind / marker.name);
        for (size_t i = 0; i < wire.requests.size(); ++i)
            Put(out / marker.kind / (marker.name + "." + std::to_string(i + 1) + ".request"),
                wire.requests[i]);
    }
}

int Usage() {
    std::cerr << "usage: tavrel-protocol-doc [--check] DOC CASES\n"
                 "       tavrel-protocol-doc --extract DOC CASES OUT\n";
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string mode;
    if (!args.empty() && args[0].rfind("--", 0) == 0) {
        mode = args[0];
        args.erase(args.begin());
    }
    if (!(mode.empty() || mode == "--check" || mode == "--extract") ||
        args.size() != (mode == "--extract" ? 3u : 2u))
        return Usage();
    try {
        std::string doc = ReadWholeFile(args[0]);
        if (mode == "--extract") {
            Extract(doc, args[1], args[2]);
            return 0;
        }
        std::string made = Generate(doc, args[1]);
        if (mode == "--check") {
            if (made == doc)
                return 0;
            std::cerr << args[0]
                      << " differs from the wire cases: run scripts/protocol-doc and commit\n";
            return 1;
        }
        if (made != doc)
            Put(args[0], made);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tavrel-protocol-doc: " << e.what() << "\n";
        return 1;
    }
}
