/*
 * Parses request text into a pugixml tree and reads the operation type and the values from its
 * root. The nodes point into the caller's document, so that document must outlive them.
 */
#include "transport/RequestXmlUnit.h"

#include "common/StrUtils.h"

#include <stdexcept>

namespace tavrel {

pugi::xml_node ParseRequest(pugi::xml_document& document, const std::string& request) {
    pugi::xml_parse_result parsed = document.load_buffer(request.data(), request.size(),
                                                         pugi::parse_default, pugi::encoding_utf8);
    pugi::xml_node root = document.document_element();
    if (!parsed || !root)
        throw std::runtime_error(std::string("请求不是 XML 文档: ") + parsed.description());
    return root;
}

std::string RequestType(const pugi::xml_node& root) {
    return Trim(root.attribute("type").value());
}

std::vector<std::string> ChildTexts(const pugi::xml_node& root) {
    std::vector<std::string> texts;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        // Text and comments between elements take no position, but an empty element adds an empty
        // string, so later values keep theirs.
        if (child.type() == pugi::node_element)
            texts.emplace_back(child.child_value());
    }
    return texts;
}

// Positions count from zero: with two children, 1 passes and 2 throws.
void RequireChild(const std::vector<std::string>& children, size_t position) {
    if (children.size() <= position)
        throw std::runtime_error("请求缺少第 " + std::to_string(position) + " 个子元素");
}

} // namespace tavrel
