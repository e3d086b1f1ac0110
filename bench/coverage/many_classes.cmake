# Writes ManyClasses.java to OUT: N nested classes of the program's own,
# each loaded and run once by main, each with a method never called.
set(text "// Generated: ${N} classes of the program's own, each loaded and run once.\npublic class ManyClasses {\n")
math(EXPR last "${N} - 1")
foreach(i RANGE ${last})
  string(APPEND text "  static class C${i} {\n    int a(int x) {\n      int y = x * ${i} + 1;\n      if (y > 1000000) {\n        y -= ${i};\n      }\n      return y % 1000;\n    }\n\n    int b(int x) {\n      return x - ${i};\n    }\n  }\n\n")
endforeach()
string(APPEND text "  public static void main(String[] args) {\n    int s = 0;\n")
foreach(i RANGE ${last})
  string(APPEND text "    s += new C${i}().a(s);\n")
endforeach()
string(APPEND text "    System.out.println(\"ManyClasses \" + s);\n  }\n}\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
