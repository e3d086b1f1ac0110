/*
 * Streams one object to a file through Json, a small writer that places commas by looking at the
 * last byte produced. writeProfileJson opens and closes braces and brackets itself, so they have
 * to be paired by hand, with key() before a member's value and item() before an array element.
 * Methods and nodes are drained as they are added, and the result reports a failure of any of the
 * writes or of the closing flush.
 */
#include "profile_json.h"

#include <cinttypes>

#include "json_text.h"

namespace {

// A std::string must not be built from a null pointer, so a missing text is written as an empty
// one.
const char *text(const char *s) { return s != nullptr ? s : ""; }

// Builds the object piece by piece and writes it out as it grows, so that
// a profile of millions of methods is never held whole as text.
struct Json {
  std::string out;
  std::FILE *file = nullptr;
  char last = '\0';  // the last byte written out of out
  bool written = true;

  bool afterValue() const {
    // Once drained, out is empty and last stands in for its end. A string value ending in "["
    // causes no mistake, since its closing quote is the last byte.
    const char c = out.empty() ? last : out.back();
    return c != '\0' && c != '{' && c != '[';
  }
  // By default text gathers until there are 65536 bytes; 0 forces out whatever is left.
  void drain(size_t at_least = 1 << 16) {
    if (out.empty() || out.size() < at_least)
      return;
    // After a failure nothing more is written and written stays false, but out is still cleared,
    // so memory stays bounded.
    written = written && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    last = out.back();
    out.clear();
  }
  void key(const char *k) {
    if (afterValue())
      out += ',';
    appendJsonString(out, k);
    out += ':';
  }
  // For array elements, which have no key to place the comma for them.
  void item() {
    if (afterValue())
      out += ',';
  }
  void str(const char *k, const std::string &v) {
    key(k);
    appendJsonString(out, v);
  }
  void num(const char *k, int64_t v) {
    key(k);
    out += std::to_string(v);
  }
  void unum(const char *k, uint64_t v) {
    key(k);
    out += std::to_string(v);
  }
  void boolean(const char *k, bool v) {
    key(k);
    out += v ? "true" : "false";
  }
  // The opening brace has to be in out before the first unum(), because it is what holds back the
  // comma there.
  void states(const uint64_t (&self)[kCctStates]) {
    key("self");
    out += '{';
    for (size_t s = 0; s < kCctStates; ++s)
      unum(cctStateName(static_cast<CctState>(s)), self[s]);
    out += '}';
  }
};

// "root", "method", or the label of a frame of another kind ("[GC]").
const char *kindName(CctKind kind) {
  return kind == CctKind::Root ? "root" : kind == CctKind::Method ? "method" : cctKindLabel(kind);
}

}  // namespace

bool writeProfileJson(const char *path, const ProfileData &data, std::FILE *out) {
  const ProfileReading &p = data.profile();
  Json j;
  j.file = out;
  j.out = "{";
  j.str("snapshot", path);
  j.num("kind", data.has_tree ? kProfileTreeSnapshotKind : kProfileSnapshotKind);

  const Snap_RunInfo &r = p.run;
  j.key("run");
  j.out += '{';
  j.str("application", text(r.application));
  j.str("agent", text(r.version));
  j.str("host", text(r.name));
  j.str("os", text(r.os));
  j.num("os_version", r.os_version);
  j.str("machine", text(r.machine));
  // The cast to an unsigned type keeps the figure from being printed as negative.
  j.unum("speed_hz", static_cast<uint32_t>(r.speed));
  j.str("locale", text(r.locale));
  j.num("date", r.date);
  j.out += '}';

  j.key("times");
  j.out += '{';
  j.num("vm_start_ms", p.times.vmStartTime);
  j.num("counting_from_ms", p.times.clearTime);
  j.num("snapshot_ms", p.times.currentTime);
  j.out += '}';

  j.key("sampling");
  j.out += '{';
  j.unum("interval_ms", p.interval_ms);
  j.unum("rounds", p.rounds);
  j.unum("samples", p.samples);
  if (data.has_tree) {
    const CctInfo &info = data.tree().info;
    j.str("way", samplingWayName(info.way));
    j.str("measurement", info.measurement == Measurement::Cpu ? "cpu" : "elapsed");
    j.str("granularity", info.granularity == Granularity::Line ? "line" : "method");
    j.unum("interval_us", info.interval_us);
    j.unum("lost", info.lost);
    j.unum("unsampled_threads", info.unsampled_threads);
    j.unum("node_bound", info.node_cap);
    // The masked bit converts to bool, whatever its position in flags.
    j.boolean("bound_reached", info.flags & kCctFlagNodeCapReached);
    j.boolean("inlined_frames_kept", info.flags & kCctFlagInlinedFramesKept);
  }
  j.out += '}';

  j.key("methods");
  j.out += '[';
  for (const SymbolTable::Class &c : p.classes) {
    // Copied once per class and reused for all of its methods.
    const std::string cls(p.className(c)), source(p.sourceName(c));
    for (const SymbolTable::Method *m = p.methodsBegin(c); m != p.methodsEnd(c); ++m) {
      const std::string name(p.methodName(*m)), signature(p.signature(*m));
      // A method without counts is still listed, with zeros for self and total.
      auto counts = p.counts.find(m->id);
      j.item();
      j.out += '{';
      j.num("id", m->id);
      j.str("class", cls);
      j.str("name", name);
      j.str("signature", signature);
      j.str("readable", readableMethod(cls, name, signature).full());
      j.str("source", source);
      j.num("first_line", m->start_line);
      j.num("lines", m->num_lines);
      j.unum("self", counts != p.counts.end() ? counts->second.self : 0);
      j.unum("total", counts != p.counts.end() ? counts->second.total : 0);
      j.out += '}';
      j.drain();
    }
  }
  j.out += ']';

  j.key("tree");
  if (!data.has_tree) {
    j.out += "null";
  } else {
    j.out += "{";
    j.key("nodes");
    j.out += '[';
    // Nodes are written in tree order without gaps, so "parent" is an index into this same array.
    // Leaving a node out would make the later indexes point to the wrong entries.
    for (const CctNode &n : data.tree().nodes) {
      j.item();
      j.out += '{';
      j.num("parent", n.parent == kCctNoParent ? -1 : static_cast<int64_t>(n.parent));
      j.str("kind", kindName(n.kind));
      j.unum("method", n.method);
      j.num("line", n.line);
      j.unum("total", n.total);
      j.states(n.self);
      j.out += '}';
      j.drain();
    }
    j.out += "]";
    j.key("threads");
    j.out += '[';
    for (const CctThread &t : data.tree().threads) {
      j.item();
      j.out += '{';
      j.str("name", t.name);
      j.states(t.self);
      j.out += '}';
    }
    j.out += "]}";
  }
  j.out += "}\n";
  // Pushes out the tail that stayed below the threshold, with the thread entries, which are not
  // drained one by one.
  j.drain(0);
  // fwrite may have done no more than fill the stream's buffer, so a full disk can first show in
  // the flush.
  return j.written && std::fflush(out) == 0;
}
