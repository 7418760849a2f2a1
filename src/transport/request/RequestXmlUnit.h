#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// Reading a PMS request: one XML document whose root's `type` attribute
// names the operation and whose child elements carry the values by position.
//
// The text is read with expat as UTF-8 (the wire's decoding already made it
// so), strictly as XML 1.0: anything that is not a well-formed document fails.
// A document type declaration is allowed and skipped, but one that declares
// entities or leans on declarations outside the text (an external subset or a
// parameter entity reference, unless the document says standalone="yes") is
// refused. So every entity reference is one of the five predefined ones or a
// character reference: nothing is ever expanded beyond the text itself,
// nothing is fetched, and every value stands in the text where it is read.
class TRequest {
public:
    // Reads the text; never throws for its content. A text that is not
    // well-formed keeps what was read before the fault (for the log's masking).
    explicit TRequest(std::string text);

    // The request text as it was given.
    const std::string& Text() const { return text_; }

    // Whether the text is a well-formed document.
    bool WellFormed() const { return error_.empty() && hasRoot_; }
    // Throws std::runtime_error when it is not.
    void RequireWellFormed() const;

    // The root's `type` attribute, trimmed; empty when it is missing.
    std::string Type() const;

    // The texts of the root's child elements in document order: each one all
    // the character data and CDATA sections directly inside the child, joined
    // in order, references decoded; comments, processing instructions and the
    // content of deeper elements are no part of it.
    const std::vector<std::string>& ChildTexts() const { return childTexts_; }

    // Whether the root's start tag was read: when it was not, the text names
    // no type that can be trusted.
    bool RootRead() const { return hasRoot_; }

    // The request text with the content of the root's child at `position`
    // replaced by `mask`, for logging a request that carries a secret. Where
    // the reading stopped at a fault before that child was complete, all of
    // the text from where the child (or the fault) begins is replaced. Where
    // it stopped before the root's start tag was read, no child can be
    // counted: everything from the first place that could hold a value (an
    // internal DTD subset, which may declare entities, or the first child) is
    // replaced.
    std::string TextWithChildHidden(size_t position, std::string_view mask) const;

private:
    struct Range {
        size_t begin = 0;
        size_t end = 0;
        bool closed = false;
    };
    friend struct TRequestReader;

    std::string text_;
    std::string error_;
    bool hasRoot_ = false;
    std::string type_;
    std::vector<std::string> childTexts_;
    std::vector<Range> childContent_;
    size_t stoppedAt_ = 0; // where the reading stopped; the text's size when whole
};

// `text` with the content of every element named `name` replaced by `mask`:
// in any letter case, with or without a namespace prefix, at any depth.
// Found by looking at the bytes, so that a text that is no well-formed
// document is hidden as well: CDATA sections, comments, processing
// instructions and elements of the same name inside one are hidden with it
// whatever they hold, one that is never closed is hidden to the end of the
// text, and one whose start tag is never closed from its name on. An empty
// element stays as it is.
std::string HideElementsNamed(std::string_view text, std::string_view name, std::string_view mask);

// Throws std::runtime_error when there is no child at `position`.
void RequireChild(const std::vector<std::string>& children, size_t position);

} // namespace tavrel
