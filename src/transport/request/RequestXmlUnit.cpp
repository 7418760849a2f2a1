#include "transport/request/RequestXmlUnit.h"

#include "common/StrUtils.h"

#include <climits>
#include <cstring>
#include <expat.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>

namespace tavrel {

// The expat callbacks, with the request being filled as their user data.
struct TRequestReader {
    TRequest& request;
    XML_Parser parser;
    int depth = 0;

    size_t Offset() const {
        XML_Index index = XML_GetCurrentByteIndex(parser);
        return index < 0 ? 0 : static_cast<size_t>(index);
    }

    void Refuse(const char* reason) {
        if (request.error_.empty())
            request.error_ = reason;
        XML_StopParser(parser, XML_FALSE);
    }

    static TRequestReader& Of(void* data) { return *static_cast<TRequestReader*>(data); }

    static void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** attributes) {
        (void)name;
        TRequestReader& self = Of(data);
        ++self.depth;
        if (self.depth == 1) {
            self.request.hasRoot_ = true;
            for (const XML_Char** a = attributes; a[0]; a += 2) {
                if (std::strcmp(a[0], "type") == 0)
                    self.request.type_ = a[1];
            }
        } else if (self.depth == 2) {
            size_t begin =
                self.Offset() + static_cast<size_t>(XML_GetCurrentByteCount(self.parser));
            self.request.childTexts_.emplace_back();
            self.request.childContent_.push_back({begin, begin, false});
        }
    }

    static void XMLCALL End(void* data, const XML_Char* name) {
        (void)name;
        TRequestReader& self = Of(data);
        if (self.depth == 2) {
            TRequest::Range& range = self.request.childContent_.back();
            // An empty-element tag ends where its content would begin.
            range.end = std::max(range.begin, self.Offset());
            range.closed = true;
        }
        --self.depth;
    }

    static void XMLCALL Text(void* data, const XML_Char* text, int length) {
        TRequestReader& self = Of(data);
        if (self.depth == 2)
            self.request.childTexts_.back().append(text, static_cast<size_t>(length));
    }

    static void XMLCALL EntityDeclared(void* data, const XML_Char*, int, const XML_Char*, int,
                                       const XML_Char*, const XML_Char*, const XML_Char*,
                                       const XML_Char*) {
        Of(data).Refuse("请求声明了实体");
    }

    static int XMLCALL NotStandalone(void*) {
        // Declarations outside the text could give meaning to references we
        // cannot see; the request is refused rather than read without them.
        return XML_STATUS_ERROR;
    }

    static int XMLCALL ExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                      const XML_Char*) {
        return XML_STATUS_ERROR;
    }
};

namespace {

// Expat salts its hash tables against collisions a sender could plan; asking
// the system for a fresh salt with every parser would cost a system call per
// request, so one secret salt per process serves every parser.
unsigned long HashSalt() {
    static const unsigned long salt = [] {
        std::random_device source;
        return std::uniform_int_distribution<unsigned long>()(source);
    }();
    return salt;
}

// A parser per thread, reset for each request: making one takes a dozen
// allocations, and the requests are read on the I/O threads, one at a time
// each. A reset clears the handlers, the salt and any DTD of the last
// request.
XML_Parser ParserOfThisThread() {
    thread_local std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        nullptr, &XML_ParserFree);
    if (!parser || !XML_ParserReset(parser.get(), "UTF-8"))
        parser.reset(XML_ParserCreate("UTF-8"));
    if (!parser)
        throw std::bad_alloc();
    return parser.get();
}

} // namespace

TRequest::TRequest(std::string text) : text_(std::move(text)), stoppedAt_(text_.size()) {
    // Room for the children of every request of the protocol, grown once.
    childTexts_.reserve(16);
    childContent_.reserve(16);
    XML_Parser parser = ParserOfThisThread();
    XML_SetHashSalt(parser, HashSalt());
    TRequestReader reader{*this, parser};
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, &TRequestReader::Start, &TRequestReader::End);
    XML_SetCharacterDataHandler(parser, &TRequestReader::Text);
    XML_SetEntityDeclHandler(parser, &TRequestReader::EntityDeclared);
    XML_SetNotStandaloneHandler(parser, &TRequestReader::NotStandalone);
    XML_SetExternalEntityRefHandler(parser, &TRequestReader::ExternalEntity);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    if (text_.size() > static_cast<size_t>(INT_MAX)) {
        error_ = "请求过长";
        stoppedAt_ = 0;
        return;
    }
    if (XML_Parse(parser, text_.data(), static_cast<int>(text_.size()), XML_TRUE) !=
        XML_STATUS_OK) {
        if (error_.empty())
            error_ = XML_ErrorString(XML_GetErrorCode(parser));
        stoppedAt_ = std::min(reader.Offset(), text_.size());
    }
}

void TRequest::RequireWellFormed() const {
    if (!WellFormed())
        throw std::runtime_error("请求不是 XML 文档: " + (error_.empty() ? "没有根元素" : error_));
}

std::string TRequest::Type() const {
    return Trim(type_);
}

namespace {

// Where a text that could not be read stops being safe to show: the start of
// an internal DTD subset, or the end of the root's start tag (cut short at
// the next "<"). Found by looking at the bytes, not by reading XML, since the
// text is not well-formed.
size_t ShowableBeforeChildren(std::string_view text) {
    size_t at = 0;
    for (;;) {
        at = text.find('<', at);
        if (at == std::string_view::npos)
            return text.size();
        std::string_view rest = text.substr(at);
        std::string_view end;
        if (rest.substr(0, 2) == "<?")
            end = "?>";
        else if (rest.substr(0, 4) == "<!--")
            end = "-->";
        if (!end.empty()) {
            size_t close = text.find(end, at);
            if (close == std::string_view::npos)
                return at;
            at = close + end.size();
            continue;
        }
        if (rest.substr(0, 2) == "<!") {
            size_t close = text.find_first_of("[>", at);
            if (close == std::string_view::npos || text[close] == '[')
                return close == std::string_view::npos ? at : close;
            at = close + 1;
            continue;
        }
        size_t close = text.find_first_of("<>", at + 1);
        if (close == std::string_view::npos)
            return text.size();
        return text[close] == '>' ? close + 1 : close;
    }
}

} // namespace

std::string TRequest::TextWithChildHidden(size_t position, std::string_view mask) const {
    if (!hasRoot_ && !error_.empty()) {
        size_t shown = ShowableBeforeChildren(text_);
        if (shown >= text_.size())
            return text_;
        return text_.substr(0, shown) + std::string(mask);
    }
    Range hide;
    if (position < childContent_.size()) {
        hide = childContent_[position];
        if (!hide.closed)
            hide.end = text_.size();
    } else if (error_.empty()) {
        return text_;
    } else {
        hide = {stoppedAt_, text_.size(), false};
    }
    if (hide.end <= hide.begin)
        return text_;
    return text_.substr(0, hide.begin) + std::string(mask) + text_.substr(hide.end);
}

namespace {

constexpr size_t Nowhere = std::string_view::npos;

bool InTagName(char c) {
    return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>' && c != '<';
}

// Whether the tag name that begins at `at` is `name`, its prefix and letter
// case aside; `end` gets where the name ends.
bool NameAt(std::string_view text, size_t at, std::string_view name, size_t& end) {
    end = at;
    while (end < text.size() && InTagName(text[end]))
        ++end;
    std::string_view tag = text.substr(at, end - at);
    size_t colon = tag.rfind(':');
    if (colon != Nowhere)
        tag.remove_prefix(colon + 1);
    return SameText(tag, name);
}

// Just past the '>' of the tag whose name ends at `at`, quoted values read
// as such; Nowhere when the tag is never closed. `empty`: it closes with
// "/>".
size_t TagEnd(std::string_view text, size_t at, bool& empty) {
    char quote = 0;
    for (size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            empty = text[i - 1] == '/';
            return i + 1;
        }
    }
    return Nowhere;
}

// Where the end tag of the element named `name` whose content begins at
// `at` begins; Nowhere when it has none.
size_t ContentEnd(std::string_view text, size_t at, std::string_view name) {
    // Markup whose text is no markup of the element's.
    constexpr std::pair<std::string_view, std::string_view> Opaque[] = {
        {"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}};
    size_t depth = 1;
    while ((at = text.find('<', at)) != Nowhere) {
        std::string_view rest = text.substr(at);
        bool skipped = false;
        for (const auto& [open, close] : Opaque) {
            if (rest.starts_with(open)) {
                size_t end = text.find(close, at + open.size());
                if (end == Nowhere)
                    return Nowhere;
                at = end + close.size();
                skipped = true;
                break;
            }
        }
        if (skipped)
            continue;
        size_t nameEnd = 0;
        if (rest.starts_with("</")) {
            if (NameAt(text, at + 2, name, nameEnd) && --depth == 0)
                return at;
            at = nameEnd;
        } else if (NameAt(text, at + 1, name, nameEnd)) {
            bool empty = false;
            size_t tagEnd = TagEnd(text, nameEnd, empty);
            if (tagEnd == Nowhere)
                return Nowhere;
            if (!empty)
                ++depth;
            at = tagEnd;
        } else {
            ++at;
        }
    }
    return Nowhere;
}

} // namespace

std::string HideElementsNamed(std::string_view text, std::string_view name, std::string_view mask) {
    std::string shown;
    size_t copied = 0;
    size_t at = 0;
    while ((at = text.find('<', at)) != Nowhere) {
        size_t nameEnd = 0;
        if (at + 1 >= text.size() || text[at + 1] == '/' || !NameAt(text, at + 1, name, nameEnd)) {
            ++at;
            continue;
        }
        bool empty = false;
        size_t tagEnd = TagEnd(text, nameEnd, empty);
        if (tagEnd == Nowhere) {
            shown.append(text.substr(copied, nameEnd - copied));
            return shown.append(mask);
        }
        at = tagEnd;
        if (empty)
            continue;
        size_t close = ContentEnd(text, tagEnd, name);
        if (close == tagEnd)
            continue;
        shown.append(text.substr(copied, tagEnd - copied)).append(mask);
        if (close == Nowhere)
            return shown;
        copied = at = close;
    }
    return shown.append(text.substr(copied));
}

void RequireChild(const std::vector<std::string>& children, size_t position) {
    if (children.size() <= position)
        throw std::runtime_error("请求缺少第 " + std::to_string(position) + " 个子元素");
}

} // namespace tavrel
