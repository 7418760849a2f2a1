#pragma once

#include <pugixml.hpp>
#include <string>
#include <vector>

namespace tavrel {

// Reading a PMS request: one XML document whose root's `type` attribute
// names the operation and whose child elements carry the values by position.

// The root element of the request; throws std::runtime_error when the text is
// no well-formed document or has no root. Document type declarations are
// skipped, so no entity of the request is ever expanded or fetched.
pugi::xml_node ParseRequest(pugi::xml_document& document, const std::string& request);

// The root's `type` attribute, trimmed; empty when it is missing.
std::string RequestType(const pugi::xml_node& root);

// The texts of the root's child elements in document order, entities decoded.
std::vector<std::string> ChildTexts(const pugi::xml_node& root);

// Throws std::runtime_error when there is no child at `position`.
void RequireChild(const std::vector<std::string>& children, size_t position);

} // namespace tavrel
