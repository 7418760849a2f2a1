#pragma once

#include "police/ReaderCallsUnit.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrel {

// The words the server and the reader helper exchange over their socket
// pair, in the byte order of the machine both run on. Each word's layout is
// written once, as a list of its fields, and both directions follow it.

// The helper's first word: whether the library loaded, and the size of the
// loader's message that follows when it did not.
struct TReaderHello {
    int Loaded = 0;
    int MessageSize = 0;
};

// A card read asked of the helper.
struct TReadRequest {
    char Operation = 'X';
    int Port = 0;
};

template <typename Field> void Layout(TReaderHello& word, Field& field) {
    field(word.Loaded);
    field(word.MessageSize);
}

template <typename Field> void Layout(TReadRequest& word, Field& field) {
    field(word.Operation);
    field(word.Port);
}

// The reply to a read request.
template <typename Field> void Layout(TCardRead& word, Field& field) {
    field(word.InitComm);
    field(word.ReadContent);
    for (TCardRead::TText& text : word.Texts) {
        field(text.Length);
        field(text.Buffer);
    }
}

namespace wire {

// A number travels as 32 bits, a character and a buffer as their bytes.
struct TSize {
    size_t bytes = 0;
    void operator()(int&) { bytes += sizeof(int32_t); }
    void operator()(char&) { bytes += 1; }
    template <size_t N> void operator()(std::array<char, N>&) { bytes += N; }
};

struct TWriter {
    std::string bytes;
    void operator()(int& value) {
        int32_t sent = value;
        bytes.append(reinterpret_cast<const char*>(&sent), sizeof sent);
    }
    void operator()(char& value) { bytes += value; }
    template <size_t N> void operator()(std::array<char, N>& value) {
        bytes.append(value.data(), N);
    }
};

struct TReader {
    std::string_view bytes;
    void operator()(int& value) {
        int32_t got;
        std::memcpy(&got, Take(sizeof got), sizeof got);
        value = got;
    }
    void operator()(char& value) { value = *Take(1); }
    template <size_t N> void operator()(std::array<char, N>& value) {
        std::memcpy(value.data(), Take(N), N);
    }
    const char* Take(size_t size) {
        const char* at = bytes.data();
        bytes.remove_prefix(size);
        return at;
    }
};

} // namespace wire

// The number of bytes a word of this kind takes.
template <typename Word> size_t EncodedSize() {
    Word word{};
    wire::TSize size;
    Layout(word, size);
    return size.bytes;
}

template <typename Word> std::string Encode(Word word) {
    wire::TWriter writer;
    Layout(word, writer);
    return std::move(writer.bytes);
}

// Throws std::invalid_argument when `bytes` is not one word's size.
template <typename Word> Word Decode(std::string_view bytes) {
    if (bytes.size() != EncodedSize<Word>())
        throw std::invalid_argument("reader word of " + std::to_string(bytes.size()) + " bytes");
    Word word{};
    wire::TReader reader{bytes};
    Layout(word, reader);
    return word;
}

} // namespace tavrel
