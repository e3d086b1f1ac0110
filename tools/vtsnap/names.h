/* Method names as a person reads them: "Busy.work(int)" for the class
   Busy, the method work and the JVM signature "(I)D", and lines kept to a
   width by shortening the package names in the middle. */
#ifndef VT_VTSNAP_NAMES_H
#define VT_VTSNAP_NAMES_H

#include <cstddef>
#include <string>

/* A class name in source form: nested classes joined by "." ("Map$Entry"
   gives "Map.Entry"); anonymous and generated classes ("Main$1",
   "Main$$Lambda$14.0x1", as the VM names a hidden class) keep their "$". */
std::string readableClassName(const std::string &class_name);

/* The parameter list of a JVM method signature in source form, without the
   package of each class: "(I[JLjava/util/Map$Entry;)V" gives
   "(int, long[], Map.Entry)". A signature that does not parse is returned
   as it is, so a person still sees what the VM said. */
std::string readableParameters(const std::string &signature);

/* A method name as a person reads it, split where shortening may cut:
   package ("java.util", empty for the default package) and the rest
   ("HashMap.get(Object)"). */
struct ReadableMethod {
  std::string package;
  std::string local;
  std::string full() const { return package.empty() ? local : package + "." + local; }
};
ReadableMethod readableMethod(const std::string &class_name, const std::string &method_name,
                              const std::string &signature);

/* The name within width columns. Package names are shortened to their
   first letter, those in the middle first, left to right, then the last
   and the first ("org.e.c.tree.Parser.parse(String)", then
   "o.e.c.t.Parser.parse(String)"); if that is not enough, the end of the
   parameters gives way to "..)" ("o.e.c.t.Parser.parse(S..)"), and where
   not even the name before them fits, the middle gives way to "..". A
   name that fits comes back as it is. */
std::string fitToWidth(const ReadableMethod &name, size_t width);

#endif
