// What both XML readers share.
#include "http/sitemap/sitemap_xml.h"

namespace cr {

const char kDoctypeRefused[] =
    "the document has a DOCTYPE declaration; refused, because its entities "
    "could expand without bound or load files and other addresses (a sitemap "
    "needs none)";

}  // namespace cr
