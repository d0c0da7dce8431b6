/*
 * Reads the disk elements selected by an XPath from an XML rule file and appends them to a table,
 * so that repeated calls can load several files into one table. For each element ReadAction must
 * recognise the action before ReadAttributes fills in the match conditions. The rules array
 * belongs to the table and is released with DiskParseEnumFree; the first call needs a table whose
 * rules pointer is null.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/disk_internal.h"
#include "disk/rules/disk_xml_owners_internal.h"

namespace {

// Cuts the value to the field size before trimming, so leading blanks use up room in the field.
void CopyAttribute(char (&field)[DISK_ACTION_FIELD_SIZE], const char *value)
{
    std::snprintf(field, sizeof field, "%s", value);
    ZARNLIBCStrTrimSpace(field, nullptr);
}

// The value as the file spells it: a reference to an entity of the file's
// own DTD stays the reference ("&m;"), so a value is never longer than its
// text, and a rule cannot widen into "ALL" or an empty pattern through one.
std::string AttributeText(const xmlAttr *a)
{
    std::string value;
    // Stops once the text fills a field, since CopyAttribute would cut the rest.
    for (const xmlNode *n = a->children; n && value.size() < DISK_ACTION_FIELD_SIZE; n = n->next) {
        if (n->type == XML_TEXT_NODE && n->content) {
            value += reinterpret_cast<const char *>(n->content);
        } else if (n->type == XML_ENTITY_REF_NODE && n->name) {
            value += '&';
            value += reinterpret_cast<const char *>(n->name);
            value += ';';
        }
    }
    return value;
}

void ReadAttributes(xmlNode *node, DiskActionRule &rule)
{
    // Names are compared without regard to case, and unknown ones are ignored. For internal the
    // presence alone counts, so internal="0" sets it too.
    for (xmlAttr *a = node->properties; a; a = a->next) {
        if (!a->name) continue;
        const std::string text = AttributeText(a);
        const char *value = text.c_str();
        const char *name = reinterpret_cast<const char *>(a->name);
        if (!strcasecmp(name, "model"))
            CopyAttribute(rule.szModel, value);
        else if (!strcasecmp(name, "firmware"))
            CopyAttribute(rule.szFirmware, value);
        else if (!strcasecmp(name, "serial"))
            CopyAttribute(rule.szSerial, value);
        else if (!strcasecmp(name, "eunit"))
            CopyAttribute(rule.szEunit, value);
        else if (!strcasecmp(name, "internal"))
            rule.internal = 1;
        else if (!strcasecmp(name, "version"))
            CopyAttribute(rule.szVersion, value);
        else if (!strcasecmp(name, "vendor"))
            CopyAttribute(rule.szVendor, value);
        else if (!strcasecmp(name, "adaptercard"))
            CopyAttribute(rule.szAdapterCard, value);
        else if (!strcasecmp(name, "extra_info"))
            CopyAttribute(rule.szExtraInfo, value);
    }
}

// The action named by the element's first child, when that is text.
bool ReadAction(xmlNode *node, DiskActionRule &rule)
{
    // Only the first child is looked at, so an XML comment in front of the action text makes the
    // element invalid.
    const xmlNode *first = node->children;
    if (!first || (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE) || !first->content)
        return false;
    return DiskActionParse(reinterpret_cast<const char *>(first->content), &rule.action, rule.szAction,
                           sizeof rule.szAction) == 0;
}

// The count keeps its old value; the null pointer is what marks the table empty, and the next load
// resets the count because of it.
void DropRules(DiskActionTable *table)
{
    std::free(table->rules);
    table->rules = nullptr;
}

} // namespace

// Returns 0 or -1. With optional set, an unreadable file or one without matching nodes gives 0 and
// leaves the table alone; other failures can still drop the rules of earlier calls.
extern "C" int DiskParseEnum(const char *path, DiskActionTable *table, const char *xpath, int optional)
{
    // A bad call leaves the caller's table as it was.
    if (!path || !table || !xpath) return -1;
    // No network, no entity substitution, no external DTD: the file is data.
    zarn::UniqueXmlDoc doc(xmlReadFile(path, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        if (optional) return 0;
        ZARN_LOG("Error: unable to parse file [%s]", path);
        DropRules(table);
        return -1;
    }
    zarn::UniqueXPathContext ctx(xmlXPathNewContext(doc.get()));
    if (!ctx) {
        ZARN_LOG("Error: unable to create new XPath context");
        DropRules(table);
        return -1;
    }
    // The node set points into doc, and being declared last it is destroyed first.
    zarn::UniqueXPathObject result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(xpath), ctx.get()));
    if (!result) {
        ZARN_LOG("Error: unable to evaluate xpath expression %s", xpath);
        DropRules(table);
        return -1;
    }
    const int nodes = result->nodesetval ? result->nodesetval->nodeNr : 0;
    if (nodes <= 0) {
        if (optional) return 0;
        ZARN_LOG("Error: [%s] result nodes is %d", xpath, 0);
        DropRules(table);
        return -1;
    }

    if (!table->rules) table->count = 0;
    const size_t bytes = (static_cast<size_t>(table->count) + static_cast<size_t>(nodes)) * sizeof(DiskActionRule);
    if (!table->rules) {
        table->rules = static_cast<DiskActionRule *>(std::malloc(bytes));
        if (!table->rules) {
            ZARN_LOG("malloc error size [%zd]", static_cast<ssize_t>(bytes));
            table->count = 0;
            return -1;
        }
    } else {
        // On failure realloc leaves the old block valid, so an optional file can be ignored and
        // the earlier rules kept.
        auto *grown = static_cast<DiskActionRule *>(std::realloc(table->rules, bytes));
        if (!grown) {
            ZARN_LOG("Failed to realloc size [%zd], ignore this file %s", static_cast<ssize_t>(bytes), path);
            if (optional) return 0;
            DropRules(table);
            return -1;
        }
        table->rules = grown;
    }
    // Attributes that an element lacks then read as empty strings or 0.
    std::memset(table->rules + table->count, 0, static_cast<size_t>(nodes) * sizeof(DiskActionRule));

    for (int i = 0; i < nodes; ++i) {
        xmlNode *node = result->nodesetval->nodeTab[i];
        if (!node || node->type != XML_ELEMENT_NODE || !node->name ||
            strcasecmp(reinterpret_cast<const char *>(node->name), "disk") != 0)
            continue;
        // The count moves only when a rule is accepted: with 3 old rules and 2 nodes there are 5
        // slots, and if the first node is skipped, the second takes slot 3 and the count ends at
        // 4.
        DiskActionRule &rule = table->rules[table->count];
        if (!ReadAction(node, rule)) {
            rule = DiskActionRule{}; // the slot is used by the next element
            continue;
        }
        ReadAttributes(node, rule);
        ++table->count;
    }
    return 0;
}
