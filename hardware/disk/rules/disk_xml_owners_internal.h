// Owners of the libxml2 objects the disk rule files are read with; libxml2
// is the library's own dependency, so they stay out of the public face.
#ifndef ZARN_HW_DISK_RULES_XML_OWNERS_INTERNAL_H
#define ZARN_HW_DISK_RULES_XML_OWNERS_INTERNAL_H

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>

#include "zarn/owners.h"

namespace zarn {
namespace detail {
inline void FreeXmlChar(xmlChar *p) noexcept { xmlFree(p); }
} // namespace detail
using UniqueXmlDoc = Unique<PointerTraits<xmlDoc, &xmlFreeDoc>>;
using UniqueXPathContext = Unique<PointerTraits<xmlXPathContext, &xmlXPathFreeContext>>;
using UniqueXPathObject = Unique<PointerTraits<xmlXPathObject, &xmlXPathFreeObject>>;
using UniqueXmlChar = Unique<PointerTraits<xmlChar, &detail::FreeXmlChar>>;
} // namespace zarn

#endif
