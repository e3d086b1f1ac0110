#include "view_profile.h"

#include <cstdio>

#include "flame.h"
#include "names.h"

namespace {

const char *shown(const char *text) { return text != nullptr ? text : ""; }

// "Main.java:30-33" for a method's source lines, "" when unknown.
std::string sourceLines(const Snap_Class &cls, const Snap_Method &m) {
  std::string out = shown(cls.source_name);
  if (m.num_lines > 0) {
    out += out.empty() ? "lines " : ":";
    out += std::to_string(m.start_line);
    if (m.num_lines > 1)
      out += "-" + std::to_string(m.start_line + m.num_lines - 1);
  }
  return out;
}

}  // namespace

FrameTree profileFrameTree(const ProfileReading &profile) {
  FrameTree tree;
  for (const auto &c : profile.classes)
    for (int32_t i = 0; i < c->record.num_added; ++i) {
      const Snap_Method *m = c->record.methods[i];
      auto it = profile.counts.find(m->id);
      if (it == profile.counts.end() || it->second.self == 0)
        continue;
      ReadableMethod name = readableMethod(shown(c->record.name), shown(m->name), shown(m->signature));
      tree.add(0, name.full(), frameKindOfClass(shown(c->record.name)), it->second.self, sourceLines(c->record, *m));
    }
  return tree;
}

int writeProfileFlame(const char *snapshot, const ProfileReading &profile, const std::string &html_path) {
  std::string title =
      std::string("Flame graph of ") +
      (profile.run.application != nullptr && *profile.run.application != '\0' ? profile.run.application : snapshot) +
      ": " + std::to_string(profile.samples) + " samples";
  std::string problem;
  if (!writeFlameGraph(profileFrameTree(profile), title, html_path, problem)) {
    std::fprintf(stderr, "vtsnap: %s: %s\n", html_path.c_str(), problem.c_str());
    return 1;
  }
  std::printf("Flame graph written to %s\n", html_path.c_str());
  return 0;
}

int printProfileFolded(const char *snapshot, const ProfileReading &profile) {
  if (!writeFolded(profileFrameTree(profile), stdout)) {
    std::fprintf(stderr, "vtsnap: %s: cannot write the folded stacks\n", snapshot);
    return 1;
  }
  return 0;
}
