/* Texts as JSON strings, for the views that write JSON. */
#ifndef VT_VTSNAP_JSON_TEXT_H
#define VT_VTSNAP_JSON_TEXT_H

#include <string>

/* Appends s to out as a JSON string in quotes. Control characters and
   "<", ">", "&" are escaped (so that the text is safe inside an HTML
   script element too), and bytes that are not UTF-8 become U+FFFD, so
   that every reader of JSON takes the result. */
void appendJsonString(std::string &out, const std::string &s);

#endif
