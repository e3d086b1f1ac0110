/*
 * Turns a frame source into one HTML page: fixed head, style and script texts around a JSON block
 * that holds the frames. The JSON is a set of parallel columns indexed by frame number, in which
 * labels and details are numbers into a table of distinct texts. The writer asks the source for
 * its texts, numbers them as they come, then writes the table from those numbers. The page leaves
 * in pieces through a callable, which appends to a string or writes to a file. The source is read
 * several times over, so its frames and texts must stay the same until the page is done.
 */
#include "flame.h"

#include "view_common.h"
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <string_view>
#include <vector>

#include "json_text.h"

namespace {

size_t hashOf(std::string_view s) { return std::hash<std::string_view>()(s); }

// The page's texts, numbered once each in the order they first come (a
// frame's label, then its detail, frame by frame), as the texts of the
// frames are handed to number() in that order. Only each text's hash and
// where it first came are kept: a text whose hash matches is composed
// again to tell it apart.
class PageTexts {
public:
  // The limit leaves room for the largest occurrence: with 2147483647 frames the last detail is 2
  // * 2147483646 + 1 = 4294967293. No text number can then reach UINT32_MAX, the mark of an unused
  // entry in recent_, and a number + 1 still fits a slot.
  explicit PageTexts(const FrameSource &frames) : frames_(frames) {
    // An occurrence is kept in 32 bits.
    if (frames.frames() > UINT32_MAX / 2)
      throw std::bad_alloc();
    // Sized for one distinct text per frame at three quarters full; more texts than that make
    // number() grow the table. 100 frames give 256 slots, since 3 * 128 = 384 is below 400. The
    // size stays a power of two because slots are picked with a mask.
    size_t slots = 16;
    while (3 * slots < 4 * frames.frames())
      slots *= 2;
    slots_.assign(slots, 0);
  }

  // Occurrence 2 f is frame f's label, 2 f + 1 its detail; text is it.
  uint32_t number(uint32_t occurrence, const std::string &text) {
    const size_t hash = hashOf(text);
    const uint32_t h = static_cast<uint32_t>(hash);
    // Checked before the search, even for a text already known, so that an empty slot is there to
    // end the loop below. With 16 slots twelve texts fit, and the next call doubles the table. The
    // mask is taken afterwards because growing changes it.
    if (4 * (first_.size() + 1) > 3 * slots_.size())
      grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint32_t t = slots_[i];
      if (t == 0) {
        first_.push_back(occurrence);
        hashes_.push_back(h);
        const uint32_t made = static_cast<uint32_t>(first_.size() - 1);
        slots_[i] = made + 1;
        recent_[made % kRecent] = {made, text};
        return made;
      }
      if (hashes_[t - 1] == h) {
        // Both names refer into recent_, so composing into known refills the entry itself. Numbers
        // with the same remainder displace each other: 5 and 4101 share entry 5.
        auto &[cached, known] = recent_[(t - 1) % kRecent];
        if (cached != t - 1) {
          compose(first_[t - 1], known);
          cached = t - 1;
        }
        // Two different texts may share the low half of a hash. The search then goes on to the
        // next slot, and each gets its own number.
        if (known == text)
          return t - 1;
      }
    }
  }

  // What only numbering needs, freed once every text is numbered (the
  // recent texts stay for writing).
  void settle() {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // number() must not be called after this, as the slots it searches are gone.
    std::vector<uint32_t>().swap(slots_);
    std::vector<uint32_t>().swap(hashes_);
  }

  size_t count() const { return first_.size(); }
  // Replaces what out held. A text no longer in recent_ is composed from the source, and the entry
  // is left as it is.
  void text(uint32_t t, std::string &out) const {
    if (recent_[t % kRecent].first == t)
      out = recent_[t % kRecent].second;
    else
      compose(first_[t], out);
  }

private:
  // Undoes the numbering of occurrences: 7 is frame 3's detail, 6 its label. out is cleared first
  // because the source appends.
  void compose(uint32_t occurrence, std::string &out) const {
    out.clear();
    const uint32_t frame = occurrence / 2;
    if (occurrence % 2 == 0)
      frames_.label(frame, out);
    else
      frames_.detail(frame, out);
  }

  // The starting slot comes from the whole hash, of which only 32 bits are kept, so every text is
  // composed again. Texts keep their numbers; only their slots move. No comparison is needed,
  // since the entries are already distinct.
  void grow() {
    std::vector<uint32_t> old(2 * slots_.size(), 0);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (uint32_t t : old)
      if (t != 0) {
        std::string s;
        compose(first_[t - 1], s);
        size_t i = hashOf(s) & mask;
        while (slots_[i] != 0)
          i = (i + 1) & mask;
        slots_[i] = t;
      }
  }

  const FrameSource &frames_;
  std::vector<uint32_t> slots_;   // 0 an empty slot, else the text's number + 1
  std::vector<uint32_t> first_;   // by text: the occurrence it first came at
  std::vector<uint32_t> hashes_;  // by text: the low half of its hash
  // Texts lately numbered or told apart, by number modulo kRecent: texts
  // that come again and again are rarely composed again to be told apart,
  // and a page of few texts is written without composing any twice.
  static constexpr size_t kRecent = 4096;
  std::vector<std::pair<uint32_t, std::string>> recent_{kRecent, {UINT32_MAX, std::string()}};
};

// The frames as columns, and their texts, handed to put piece by piece.
template <class Put> void treeJson(const FrameSource &frames, const std::string &title, Put put) {
  std::string out = "{\"title\":";
  appendJsonString(out, title);
  out += ",\"unit\":";
  appendJsonString(out, frames.unit);
  char number[32];
  const size_t n = frames.frames();
  auto flush = [&] {
    // Pieces are handed on once they reach 64 KiB, which bounds the buffer. It is emptied right
    // after, so put must have used the bytes by the time it returns.
    if (out.size() >= (1 << 16)) {
      put(out);
      out.clear();
    }
  };
  // Calls field once per frame in rising order; the label column depends on that, as its field
  // also numbers texts.
  auto column = [&](const char *name, auto field) {
    out += ",\"";
    out += name;
    out += "\":[";
    for (uint32_t i = 0; i < n; ++i) {
      if (i > 0)
        out += ',';
      // Millions of numbers: to_chars, not a formatted print.
      out.append(number, std::to_chars(number, number + sizeof number, static_cast<uint64_t>(field(i))).ptr);
      flush();
      // Kinds and labels are found by name.
      if ((i + 1) % kFramesBetweenRests == 0)
        frames.rest();
    }
    out += ']';
  };
  column("parent", [&](uint32_t i) { return frames.parent(i); });
  // The script's colour switch takes 1 as JDK, 2 as native and the rest as program, so the order
  // of FrameKind is part of the page's format.
  column("kind", [&](uint32_t i) { return static_cast<int>(frames.kind(i)); });
  // Own values only: the script adds them up into totals, from the last frame back, which works
  // because a parent comes before its children.
  column("value", [&](uint32_t i) { return frames.value(i); });
  // The labels' numbers are written as they are given; the details' kept
  // for the column after.
  PageTexts texts(frames);
  std::vector<uint32_t> details(n);
  std::string text;
  // Fills details as a side effect, so this column must come before the detail column. If frame 0
  // has neither label nor detail and frame 1 is "A" without a detail, the labels are 0,1, the
  // details 0,0 and the texts "" and "A".
  column("label", [&](uint32_t i) {
    text.clear();
    frames.label(i, text);
    const uint32_t label = texts.number(2 * i, text);
    text.clear();
    frames.detail(i, text);
    details[i] = texts.number(2 * i + 1, text);
    return label;
  });
  texts.settle();
  column("detail", [&](uint32_t i) { return details[i]; });
  std::vector<uint32_t>().swap(details);
  out += ",\"texts\":[";
  // Written in number order, so that a text's place in the array is the number the columns hold.
  for (uint32_t t = 0; t < texts.count(); ++t) {
    if (t > 0)
      out += ',';
    texts.text(t, text);
    appendJsonString(out, text);
    flush();
    if ((t + 1) % kFramesBetweenRests == 0)
      frames.rest();
  }
  out += "]}";
  put(out);
}

const char kHead[] = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>)PAGE";

// Ends by opening a script element of type application/json, which the browser keeps as data and
// does not run. The JSON must follow directly, and no text in it may hold a closing script tag as
// it stands.
const char kStyle[] = R"PAGE(</title>
<style>
body{margin:0;font:13px/1.3 sans-serif;color:#222;background:#fff}
header{position:sticky;top:0;z-index:1;background:#fff;padding:8px 10px;display:flex;flex-wrap:wrap;gap:8px 16px;align-items:center;border-bottom:1px solid #ddd}
h1{font-size:15px;margin:0;font-weight:600}
.legend span{display:inline-block;padding:0 6px;margin-right:4px;border-radius:2px}
#search{width:22em;padding:2px 4px}
#matched{font-weight:600;color:#7b1fa2}
#graph{position:relative;margin:6px 10px;overflow:hidden}
.f{position:absolute;height:17px;box-sizing:border-box;border:1px solid rgba(255,255,255,.7);border-radius:2px;
  padding:0 3px;font:11px/15px monospace;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;cursor:pointer}
.f:hover{border-color:#000}
.f.anc{opacity:.55}
.f.match{background:#c74de8 !important;color:#fff}
#status{margin:0 10px 10px;min-height:1.3em;font:12px monospace;white-space:pre-wrap}
</style></head><body>
<header><h1 id="title"></h1>
<span class="legend"><span style="background:hsl(20,85%,62%)">program</span><span style="background:hsl(205,70%,68%)">JDK</span><span style="background:hsl(0,0%,72%)">native, VM, state</span></span>
<input id="search" type="search" placeholder="Search frames: text or /regex/" aria-label="Search frames">
<span id="matched"></span>
<button id="reset" type="button">Reset zoom</button></header>
<div id="graph"></div>
<div id="status">Click a frame to zoom in, one below it to zoom out.</div>
<script id="data" type="application/json">)PAGE";

// Closes the data element, then draws from it. With parents 0,0,1 and values 0,2,3 the totals are
// 5,5,3, so on a graph 1000 pixels wide frame 2 takes 600. A frame narrower than half a pixel is
// skipped with everything above it. The PAGE delimiter is needed because the script itself
// contains a parenthesis followed by a quote.
const char kScript[] = R"PAGE(</script>
<script>
"use strict";
const d = JSON.parse(document.getElementById("data").textContent);
const n = d.parent.length, ROW = 18;
const label = i => i === 0 ? "all" : d.texts[d.label[i]];
const total = d.value.slice(), depth = new Array(n).fill(0), kids = [];
for (let i = 0; i < n; i++) kids.push([]);
for (let i = n - 1; i > 0; i--) total[d.parent[i]] += total[i];
let maxDepth = 0;
for (let i = 1; i < n; i++) {
  depth[i] = depth[d.parent[i]] + 1;
  if (depth[i] > maxDepth) maxDepth = depth[i];
  kids[d.parent[i]].push(i);
}
for (const k of kids) k.sort((a, b) => label(a) < label(b) ? -1 : label(a) > label(b) ? 1 : a - b);
const graph = document.getElementById("graph"), status = document.getElementById("status");
const matchedText = document.getElementById("matched"), search = document.getElementById("search");
document.getElementById("title").textContent = d.title;
let zoom = 0, matches = null;

const pct = (v, w) => (w === 0 ? 0 : 100 * v / w).toFixed(1) + "%";
function info(i) {
  const parts = [label(i)];
  if (d.texts[d.detail[i]]) parts.push(d.texts[d.detail[i]]);
  parts.push(total[i] + " " + d.unit + " (" + pct(total[i], total[0]) + ")");
  if (i !== 0) parts.push("self " + d.value[i] + " (" + pct(d.value[i], total[0]) + ")");
  return parts.join("  \u2014  ");
}
function hue(s) {
  let h = 0;
  for (let k = 0; k < s.length; k++) h = (h * 31 + s.charCodeAt(k)) >>> 0;
  return h;
}
function colour(i) {
  const h = hue(label(i));
  if (i === 0) return "hsl(0,0%,85%)";
  switch (d.kind[i]) {
    case 1: return "hsl(" + (190 + h % 30) + ",70%," + (60 + h % 15) + "%)";
    case 2: return "hsl(0,0%," + (62 + h % 18) + "%)";
    default: return "hsl(" + (h % 45) + ",85%," + (55 + h % 15) + "%)";
  }
}
function place(i, x, w, ancestor) {
  const f = document.createElement("div");
  f.className = "f" + (ancestor ? " anc" : "") + (matches && matches.has(i) ? " match" : "");
  f.dataset.n = i;
  f.style.left = x + "px";
  f.style.width = w + "px";
  f.style.top = (maxDepth - depth[i]) * ROW + "px";
  f.style.background = colour(i);
  f.title = info(i);
  if (w > 24) f.textContent = label(i);
  graph.appendChild(f);
}
function render() {
  graph.textContent = "";
  graph.style.height = (maxDepth + 1) * ROW + "px";
  const width = graph.clientWidth;
  // What lies below the zoomed frame stays, full width and dimmed.
  if (zoom !== 0)
    for (let a = d.parent[zoom]; ; a = d.parent[a]) {
      place(a, 0, width, true);
      if (a === 0) break;
    }
  if (total[zoom] === 0) return;
  const scale = width / total[zoom];
  const todo = [[zoom, 0]];
  while (todo.length) {
    const [i, x] = todo.pop();
    const w = total[i] * scale;
    if (w < 0.5) continue;
    place(i, x, w, false);
    let cx = x;
    for (const c of kids[i]) {
      todo.push([c, cx]);
      cx += total[c] * scale;
    }
  }
}
function find() {
  const text = search.value;
  matches = null;
  matchedText.textContent = "";
  if (text) {
    let test;
    const re = /^\/(.+)\/$/.exec(text);
    try {
      const r = re ? new RegExp(re[1]) : null;
      const lower = text.toLowerCase();
      test = r ? s => r.test(s) : s => s.toLowerCase().includes(lower);
    } catch (e) {
      matchedText.textContent = "not a regular expression";
      render();
      return;
    }
    matches = new Set();
    let sum = 0;
    // A match inside a match is counted once.
    const todo = [[0, false]];
    while (todo.length) {
      const [i, inside] = todo.pop();
      const hit = i !== 0 && test(label(i));
      if (hit) matches.add(i);
      if (hit && !inside) sum += total[i];
      for (const c of kids[i]) todo.push([c, inside || hit]);
    }
    matchedText.textContent = "Matched: " + pct(sum, total[0]) + " (" + sum + " " + d.unit + ")";
  }
  render();
}
graph.addEventListener("click", e => {
  const f = e.target.closest(".f");
  if (!f) return;
  zoom = Number(f.dataset.n);
  render();
});
graph.addEventListener("mouseover", e => {
  const f = e.target.closest(".f");
  if (f) status.textContent = info(Number(f.dataset.n));
});
document.getElementById("reset").addEventListener("click", () => { zoom = 0; render(); });
document.addEventListener("keydown", e => {
  if (e.key === "Escape") { zoom = 0; render(); }
});
search.addEventListener("input", find);
window.addEventListener("resize", render);
render();
// The root is at the bottom: a graph taller than the window opens there.
window.scrollTo(0, document.documentElement.scrollHeight);
</script>
</body></html>
)PAGE";

}  // namespace

namespace {

// The order is fixed: each constant ends where the next piece must begin, and the script reads the
// data element as soon as it runs.
template <class Put> void flamePage(const FrameSource &frames, const std::string &title, Put put) {
  put(kHead);
  put(htmlEscaped(title));
  put(kStyle);
  treeJson(frames, title, put);
  put(kScript);
}

}  // namespace

std::string flameGraphHtml(const FrameSource &frames, const std::string &title) {
  std::string page;
  flamePage(frames, title, [&page](const std::string &piece) { page += piece; });
  return page;
}

bool writeFlameGraph(const FrameSource &frames, const std::string &title, const std::string &path,
                     std::string &problem) {
  std::FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    problem = std::strerror(errno);
    return false;
  }
  // Written as it is made: the page of a large tree is never held whole.
  bool ok = true;
  // Keeps the reason of the first failure, since later library calls may change errno.
  int err = 0;
  flamePage(frames, title, [&](const std::string &piece) {
    // After a failed write the remaining pieces are still composed but dropped.
    if (ok && std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) {
      ok = false;
      err = errno;
    }
  });
  // Closing writes out what is still buffered, so a full disk may show only here. fclose stands
  // first in the condition so that the file is closed after a failed write too, whose reason is
  // then kept.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok)
    problem = std::strerror(err);
  return ok;
}
