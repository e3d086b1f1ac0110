// The JDK's compiler as a real program to profile: an installed JDK whose
// lib/src.zip is there compiles its own java.util sources.
#ifndef VT_BENCH_AGENT_JAVA_COMPILER_H
#define VT_BENCH_AGENT_JAVA_COMPILER_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

struct CompilerRun {
  std::string java;               // empty: no installed JDK has its sources
  std::vector<std::string> args;  // the compiler's module, options and sources
  size_t files = 0;
};

// Unpacks java.util (with its packages when deep) under dir/src; the
// classes go to dir/out.
inline CompilerRun javaCompilerRun(const std::string &dir, bool deep) {
  for (const auto &entry : std::filesystem::directory_iterator("/usr/lib/jvm")) {
    std::filesystem::path zip = entry.path() / "lib/src.zip", java = entry.path() / "bin/java";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(zip, ec) || !std::filesystem::exists(java, ec))
      continue;
    const std::string src = dir + "/src";
    const std::string unzip =
        "unzip -q -o '" + zip.string() + "' 'java.base/java/util/*' -d '" + src + "' >/dev/null 2>&1";
    if (std::system(unzip.c_str()) != 0)
      continue;
    CompilerRun run{java.string(),
                    {"-m", "jdk.compiler/com.sun.tools.javac.Main", "-d", dir + "/out", "--patch-module",
                     "java.base=" + src + "/java.base", "-nowarn", "-proc:none", "-implicit:none",
                     "-XDignore.symbol.file"}};
    auto add = [&run](const std::filesystem::path &p) {
      if (p.extension() == ".java") {
        run.args.push_back(p.string());
        ++run.files;
      }
    };
    const std::string util = src + "/java.base/java/util";
    if (deep)
      for (const auto &f : std::filesystem::recursive_directory_iterator(util))
        add(f.path());
    else
      for (const auto &f : std::filesystem::directory_iterator(util))
        add(f.path());
    return run;
  }
  return {};
}

#endif
