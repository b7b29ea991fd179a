#pragma once

// How deep the elements of an XML text nest, counted on the raw text in one loop, without
// building a tree: wx builds and frees its XML tree recursively, one stack frame per level.

#include <string>

namespace update
{
// True when elements in `text` nest deeper than `limit`. Comments, CDATA sections, processing
// instructions, the document type declaration and quoted attribute values may hold anything
// that looks like markup. Only well-formed text has to be counted right: the parser stops at
// the first fault, before building anything beyond it.
bool nestsDeeperThan(const std::string& text, int limit);
} // namespace update
