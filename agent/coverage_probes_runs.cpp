/*
 * Decodes a method's bytecode into a graph of straight runs and decides which runs are kept and
 * which carry a probe. A first pass over the instructions checks the jump targets and marks where
 * runs begin; only then are runs cut and linked by successor and predecessor. Line entries are
 * counted per run, and the need for a run spreads along the links until nothing changes. Work
 * tables are local to the call, and runs is cleared only once the code has been accepted.
 */
#include <algorithm>

#include "coverage_probes_code.h"

namespace vtprobes {

namespace {

int32_t s4(const uint8_t *q) { return static_cast<int32_t>(q[0] << 24 | q[1] << 16 | q[2] << 8 | q[3]); }

bool isReturn(uint8_t op) { return op >= 0xac && op <= 0xb1; }

// Where control may go after the instruction at pc, besides an exception:
// its jump targets, and next when it can fall through. Offsets past the
// code are left to the caller to refuse. False for subroutines.
bool successors(const uint8_t *code, size_t pc, size_t next, std::vector<int64_t> &out) {
  const uint8_t op = code[pc];
  out.clear();
  if (op == 0xa8 || op == 0xa9 || op == 0xc9)
    return false;
  if ((op >= 0x99 && op <= 0xa7) || op == 0xc6 || op == 0xc7) {
    // Offsets are signed and count from the jump itself, not from the next instruction: a goto at
    // 10 with bytes FF FA (-6) goes to 4.
    out.push_back(static_cast<int64_t>(pc) + static_cast<int16_t>(code[pc + 1] << 8 | code[pc + 2]));
    if (op != 0xa7)
      out.push_back(static_cast<int64_t>(next));
  } else if (op == 0xc8) {
    out.push_back(static_cast<int64_t>(pc) + s4(code + pc + 1));
  } else if (op == 0xaa || op == 0xab) {
    // Switch operands start at the next multiple of 4 from the method's start: for pc 5, two
    // padding bytes are skipped and p is at 8; for pc 3 none, and p is at 4.
    const uint8_t *p = code + pc + 1 + (4 - (pc + 1) % 4) % 4;
    out.push_back(static_cast<int64_t>(pc) + s4(p));
    if (op == 0xaa) {
      // Widened before subtracting, as high minus low can overflow 32 bits. Low 1 and high 3 give
      // 3 entries.
      const int64_t entries = static_cast<int64_t>(s4(p + 8)) - s4(p + 4) + 1;
      for (int64_t i = 0; i < entries; ++i)
        out.push_back(static_cast<int64_t>(pc) + s4(p + 12 + 4 * i));
    } else {
      for (int32_t i = 0; i < s4(p + 4); ++i)
        out.push_back(static_cast<int64_t>(pc) + s4(p + 12 + 8 * i));
    }
  } else if (!isReturn(op) && op != 0xbf) {
    out.push_back(static_cast<int64_t>(next));
  }
  return true;
}

// jsr and ret are absent because planRuns asks successors first, which refuses them.
bool endsRun(uint8_t op) {
  return (op >= 0x99 && op <= 0xa7) || op == 0xc6 || op == 0xc7 || op == 0xc8 || op == 0xaa || op == 0xab ||
         isReturn(op) || op == 0xbf;
}

}  // namespace

bool planRuns(const uint8_t *code, size_t len, const std::vector<size_t> &order, const std::vector<size_t> &line_pcs,
              const std::vector<size_t> &handlers, std::vector<RunPlan> &runs) {
  // Entered from elsewhere than the instruction before: 0, handlers, targets.
  std::vector<uint8_t> entered(len + 1, 0), leads(len + 1, 0), inst(len + 1, 0);
  for (size_t pc : order)
    inst[pc] = 1;
  // Jump targets get only leads; entered stays for the start and handlers, whose runs can begin
  // with no predecessor having ended.
  entered[0] = leads[0] = 1;
  for (size_t h : handlers)
    if (h < len)
      entered[h] = leads[h] = 1;
  std::vector<int64_t> next_pcs;
  for (size_t i = 0; i < order.size(); ++i) {
    const size_t pc = order[i], next = i + 1 < order.size() ? order[i + 1] : len;
    if (!successors(code, pc, next, next_pcs))
      return false;
    for (int64_t t : next_pcs)
      if (t < 0 || static_cast<size_t>(t) >= len || inst[t] == 0) {
        // Exactly len is let through, as when the last instruction falls through, and gets no link
        // later. Other targets outside the code or inside an instruction refuse the method.
        if (static_cast<size_t>(t) != len || t < 0)
          return false;
      } else if (static_cast<size_t>(t) != next) {
        leads[t] = 1;
      }
    // next may be len, hence the extra slot in the tables.
    if (endsRun(code[pc]))
      leads[next] = 1;
  }

  // The runs, with what follows each.
  struct Run {
    size_t begin, last, end;
    std::vector<size_t> succ;
    std::vector<size_t> preds;
    bool unknown = false;  // entered by the method's start or a handler
    uint32_t line = 0, count = 0;
  };
  std::vector<Run> all;
  std::vector<size_t> run_of(len + 1, 0);
  for (size_t i = 0; i < order.size(); ++i) {
    const size_t pc = order[i];
    if (leads[pc] != 0 || all.empty())
      all.push_back({pc, pc, pc, {}, {}, entered[pc] != 0});
    all.back().last = pc;
    all.back().end = i + 1 < order.size() ? order[i + 1] : len;
    run_of[pc] = all.size() - 1;
  }
  for (size_t r = 0; r < all.size(); ++r) {
    successors(code, all[r].last, all[r].end, next_pcs);
    for (int64_t t : next_pcs) {
      if (static_cast<size_t>(t) >= len)
        continue;
      const size_t s = run_of[t];
      // Linked once even if several switch cases share a target, so a predecessor count of 1 means
      // one run.
      if (std::find(all[r].succ.begin(), all[r].succ.end(), s) == all[r].succ.end()) {
        all[r].succ.push_back(s);
        all[s].preds.push_back(r);
      }
    }
  }
  size_t at = 0;
  for (Run &r : all) {
    while (at < line_pcs.size() && line_pcs[at] < r.begin)
      ++at;
    r.line = static_cast<uint32_t>(at);
    while (at < line_pcs.size() && line_pcs[at] < r.end)
      ++at;
    r.count = static_cast<uint32_t>(at) - r.line;
  }

  // A run hands its telling on when every run that follows it can only be
  // reached from it: they begin only after it ended.
  auto only_from = [&](size_t s, size_t r) {
    return !all[s].unknown && all[s].preds.size() == 1 && all[s].preds[0] == r;
  };
  std::vector<uint8_t> hands(all.size(), 0), needed(all.size(), 0);
  for (size_t r = 0; r < all.size(); ++r) {
    hands[r] = !all[r].succ.empty();
    for (size_t s : all[r].succ)
      hands[r] = hands[r] && only_from(s, r);
    needed[r] = all[r].count != 0;
  }
  // Repeated because a backward jump can make a run with a lower index needed. It ends since
  // needed is only ever set.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t r = 0; r < all.size(); ++r)
      if (needed[r] && hands[r])
        for (size_t s : all[r].succ)
          if (!needed[s])
            needed[s] = changed = true;
  }
  std::vector<int32_t> kept(all.size(), -1);
  runs.clear();
  for (size_t r = 0; r < all.size(); ++r) {
    if (!needed[r])
      continue;
    kept[r] = static_cast<int32_t>(runs.size());
    RunPlan p;
    p.begin = all[r].begin;
    p.end = all[r].end;
    p.last = all[r].last;
    p.line = all[r].line;
    p.count = all[r].count;
    // If A branches to B and C, which both go on to a returning D, A needs no probe: B or C
    // beginning tells of it. B, C and D get one, as D has two ways in.
    p.probe = !hands[r] && code[all[r].last] != 0xbf;
    runs.push_back(p);
  }
  // Done after the runs are numbered, since a predecessor may come later in the code; one that was
  // dropped leaves -1.
  for (size_t r = 0; r < all.size(); ++r)
    if (kept[r] >= 0 && !all[r].unknown && all[r].preds.size() == 1)
      runs[kept[r]].after = kept[all[r].preds[0]];
  return true;
}

}  // namespace vtprobes
