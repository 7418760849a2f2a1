#pragma once

// How a recorded wire case lies in its files, as cases/README.md beside it
// describes them: read by the case runner (WireCaseTest.cpp) and by the tool
// that shows the cases in the protocol document (tools/protocol-doc).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A case file's bytes: an editor ends a file with a line feed; the exchange
// does not have it.
inline std::string ReadCaseFile(const std::filesystem::path& path) {
    std::string bytes = ReadWholeFile(path);
    if (!bytes.empty() && bytes.back() == '\n')
        bytes.pop_back();
    return bytes;
}

// The parts of a file split at each NUL; a file without a NUL is one part.
inline std::vector<std::string> SplitAtNul(const std::string& bytes) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
        parts.push_back(bytes.substr(start, nul - start));
    if (start < bytes.size() || parts.empty())
        parts.push_back(bytes.substr(start));
    return parts;
}

// One case: its requests, each sent on a connection of its own, and what
// each gets back without its NUL (empty: the connection is closed
// unanswered).
struct TCaseExchanges {
    std::vector<std::string> requests;
    std::vector<std::string> responses;
};

// `base` is the case's path without its extension. Throws when the files
// are missing or do not pair a response (or none) with each request.
inline TCaseExchanges ReadCaseExchanges(const std::filesystem::path& base) {
    auto file = [&](const char* extension) {
        std::filesystem::path p = base;
        return p.replace_extension(extension);
    };
    TCaseExchanges c;
    c.requests = SplitAtNul(ReadCaseFile(file(".request")));
    std::string expected = ReadCaseFile(file(".response"));
    c.responses = expected.empty() ? std::vector<std::string>{""} : SplitAtNul(expected);
    if (c.responses.size() != c.requests.size())
        throw std::runtime_error(base.string() + ": one response (or none) per request");
    return c;
}

} // namespace tavrel
