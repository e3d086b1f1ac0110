// The heap analysis in real JVMs: a program of known allocation (100 MiB
// of byte[] kept alive, three million short strings that die young, a
// HashMap of half a million entries kept alive) run with the agent loaded
// as the launcher loads it, its snapshot read back and shown by vtsnap.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e_env.h"
#include "files.h"
#include "heap_layout.h"
#include "jvm_run.h"
#include "run.h"

using namespace vttest;

namespace {

const std::string kVtsnap = kBin + "/vtsnap";

// What HeapAlloc allocates: 100 arrays of 1 MiB (16 bytes of header each),
// and three million strings of seven Latin-1 characters, each 24 bytes with
// a 24-byte array.
constexpr double kBufferBytes = 100.0 * ((1 << 20) + 16);
// 144,000,000 bytes, more than the 104,859,200 of the arrays. But a site has one class, so the
// strings and their arrays are separate sites of about 72,000,000 each, and both rank below the
// kept arrays.
constexpr double kTemporaryBytes = 3e6 * (24 + 24);

// One finished run of the program. The directory stays on disk after it, since the snapshot is
// read from there later; each test removes it when done.
struct HeapRun {
  RunResult result;
  std::vector<std::string> files;  // what the run left in its directory
  std::string dir;
};

// The snapshot directory is also the program's working directory, so files holds whatever either
// of them left. Sorting gives the names a fixed order, which lets a test compare them with a
// literal list.
HeapRun runHeapAlloc(const std::string &java, const std::vector<std::string> &options) {
  HeapRun run;
  run.dir = makeTempDir();
  JvmRun jvm;
  jvm.java = java;
  jvm.agent_args = {"-vt_function=heapdump", "-vt_snapshot_dir=" + run.dir};
  jvm.agent_args.insert(jvm.agent_args.end(), options.begin(), options.end());
  jvm.vm_options = {"-Xmx1g"};
  jvm.program = "HeapAlloc";
  run.result = runJvm(jvm, run.dir);
  run.files = listDir(run.dir);
  std::sort(run.files.begin(), run.files.end());
  return run;
}

// Takes the first .vth file in name order. The return value says only that there was such a file;
// a failure to read it is recorded by the EXPECT_TRUE, with the reader's own words.
bool readSnapshot(const HeapRun &run, HeapReading &heap) {
  for (const std::string &f : run.files)
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".vth") == 0) {
      std::vector<SnapshotSection> sections;
      std::string problem;
      const std::string path = run.dir + "/" + f;
      EXPECT_TRUE(readHeapSnapshot(path.c_str(), heap, sections, problem)) << problem;
      return true;
    }
  return false;
}

// Class ids count from 1, so id 1 is classes[0]. An id of 0 wraps to a huge index, and at() throws
// for it as for one past the end.
std::string className(const HeapReading &heap, uint32_t id) {
  return std::string(heap.className(heap.classes.at(id - 1)));
}

// Looks through the whole stack, not just the innermost frame: a map node is allocated inside the
// library, and the program's own method stands further out. Frames without a known method are
// passed over.
bool allocatedIn(const HeapReading &heap, const HeapSite &site, const char *method) {
  for (uint32_t f : site.frames) {
    const SymbolTable::Method *m = heap.method(static_cast<int32_t>(f));
    if (m != nullptr && heap.className(heap.classOf(*m)) == "HeapAlloc" && heap.methodName(*m) == method)
      return true;
  }
  return false;
}

// Index of the first site allocated in method, or -1.
int firstSiteIn(const HeapReading &heap, const char *method) {
  // The sites are expected in falling order of estimated bytes, so the index found here is also a
  // rank, and the tests compare ranks by comparing indices.
  for (size_t i = 0; i < heap.data.sites.size(); ++i)
    if (allocatedIn(heap, heap.data.sites[i], method))
      return static_cast<int>(i);
  return -1;
}

// Checks one run from three sides for each installed Java: the histogram of the live heap, the
// sampled sites with their live and dead shares, and the text vtsnap makes of the same file.
TEST(HeapInJvm, KnownAllocationShowsItsSitesClassesAndTemporariesInOrder) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas()) {
    SCOPED_TRACE(java);
    // Samples every 64 KiB keep the estimates close enough to tell the
    // order of sites apart every time.
    HeapRun run = runHeapAlloc(java, {"-vt_max_stack_trace=8", "-vt_alloc_interval=65536"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.result.out.find("HeapAlloc done 100 500000"), std::string::npos);
    EXPECT_NE(run.result.err.find("veltraagent: heap snapshot written to "), std::string::npos) << run.result.err;
    HeapReading heap;
    ASSERT_TRUE(readSnapshot(run, heap)) << run.files.size();
    const HeapData &d = heap.data;
    // The mask leaves out other flags, so only these three have to be set.
    EXPECT_EQ(d.info.flags & (kHeapFlagSampled | kHeapFlagHistogram | kHeapFlagGarbageKept),
              kHeapFlagSampled | kHeapFlagHistogram | kHeapFlagGarbageKept);
    EXPECT_GT(d.info.collections, 0u);

    // The heap after a full collection: the kept arrays lead, and every
    // entry of the map is there.
    ASSERT_FALSE(d.histogram.empty());
    EXPECT_EQ(className(heap, d.histogram[0].cls), "byte[]");
    // A lower bound only: the histogram covers the whole heap, and the Java library's own byte
    // arrays add to the 104,859,200 bytes of the program.
    EXPECT_GE(d.histogram[0].bytes, kBufferBytes);
    bool nodes = false;
    for (const HistogramRow &r : d.histogram)
      if (className(heap, r.cls) == "java.util.HashMap$Node") {
        nodes = true;
        // The map gives exactly 500,000 nodes; the upper bound leaves room for 9,999 more from
        // maps that the JVM's own classes keep.
        EXPECT_GE(r.instances, 500000u);
        EXPECT_LT(r.instances, 510000u);
      }
    EXPECT_TRUE(nodes);

    // Sites by estimated bytes: the kept arrays, then the temporaries,
    // then the map; the estimates within a fifth of what was allocated.
    const int buffers = firstSiteIn(heap, "keepBuffers"), temporaries = firstSiteIn(heap, "makeTemporaries"),
              map = firstSiteIn(heap, "fillMap");
    // These must be ASSERTs, as buffers is used as an index just below. Together they also prove
    // that all three methods were found, since a -1 fails one of them.
    ASSERT_EQ(buffers, 0);
    ASSERT_GT(temporaries, buffers);
    ASSERT_GT(map, temporaries);
    const HeapSite &kept = d.sites[buffers];
    EXPECT_EQ(className(heap, kept.cls), "byte[]");
    // A fifth either way allows 83,887,360 to 125,831,040 bytes, as the figure is estimated from
    // samples.
    EXPECT_NEAR(static_cast<double>(kept.bytes), kBufferBytes, 0.2 * kBufferBytes);
    // Nothing of this site may have died, so the estimate of what lives must equal the estimate of
    // what was allocated.
    EXPECT_EQ(kept.live_bytes, kept.bytes);
    // Summed over sites, because the strings and their arrays are counted apart and firstSiteIn
    // gives only the first of them.
    double temporary = 0, temporary_live = 0;
    bool map_nodes = false;
    for (const HeapSite &s : d.sites) {
      if (allocatedIn(heap, s, "makeTemporaries")) {
        temporary += static_cast<double>(s.bytes);
        temporary_live += static_cast<double>(s.live_bytes);
      }
      // Only the nodes have to be alive to the last one. Filling a map can also allocate things
      // that die, such as a table replaced by a larger one.
      if (allocatedIn(heap, s, "fillMap") && className(heap, s.cls) == "java.util.HashMap$Node") {
        map_nodes = true;
        EXPECT_EQ(s.live_objects, s.objects);
      }
    }
    EXPECT_NEAR(temporary, kTemporaryBytes, 0.2 * kTemporaryBytes);
    // Not zero, since the last strings made may still be uncollected; 5% of 144,000,000 is
    // 7,200,000 bytes.
    EXPECT_LT(temporary_live, 0.05 * temporary);
    EXPECT_TRUE(map_nodes);

    // The temporaries die young the most; what is kept never shows.
    ASSERT_FALSE(d.garbage.empty());
    // Entries of garbage are indices into sites, the one with the most young deaths first.
    EXPECT_TRUE(allocatedIn(heap, d.sites[d.garbage[0]], "makeTemporaries"));
    for (uint32_t g : d.garbage)
      EXPECT_FALSE(allocatedIn(heap, d.sites[g], "keepBuffers") || allocatedIn(heap, d.sites[g], "fillMap"));

    // vtsnap shows the same, and folds the allocated bytes by stack.
    const std::string path = run.dir + "/" + run.files[0];
    RunResult shown = runProcess({kVtsnap, "--top=5", path}, {}, run.dir);
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The offsets of the headings serve twice: to check the order of the parts, and as starting
    // points, so that a later search does not find a line of an earlier part.
    const size_t live = shown.out.find("Live objects by class"), sites = shown.out.find("Allocation sites"),
                 young = shown.out.find("Temporary objects");
    ASSERT_TRUE(live != std::string::npos && sites != std::string::npos && young != std::string::npos) << shown.out;
    EXPECT_TRUE(live < sites && sites < young);
    EXPECT_NE(shown.out.find("  byte[]\n", live), std::string::npos) << shown.out;
    // A missing keepBuffers line gives npos, the largest value, and so fails this comparison as
    // well.
    EXPECT_LT(shown.out.find("at HeapAlloc.keepBuffers()", sites), shown.out.find("at HeapAlloc.makeTemporaries()", sites));
    EXPECT_NE(shown.out.find("at HeapAlloc.makeTemporaries()", young), std::string::npos) << shown.out;
    RunResult folded = runProcess({kVtsnap, "--collapsed", path}, {}, run.dir);
    EXPECT_EQ(folded.status, 0) << folded.err;
    // Folded stacks run from the outermost frame to the class allocated, then the bytes. The
    // number must be the very estimate read from the snapshot, and the newline in the search keeps
    // a longer number from matching by its first digits.
    const std::string line = "HeapAlloc.main(String[]);HeapAlloc.keepBuffers();new byte[] " + std::to_string(kept.bytes);
    EXPECT_NE(folded.out.find(line + "\n"), std::string::npos) << folded.out;
    std::filesystem::remove_all(run.dir);
  }
}

// Each block is a run of its own with its own directory, so the files and flags seen in one can
// come only from that block's options.
TEST(HeapInJvm, SnapshotKindsGarbageKeepingAndRecordingFollowTheOptions) {
  SKIP_WITHOUT_JDK();
  {
    HeapRun run = runHeapAlloc(kJava, {"-vt_final_snapshot=all", "-vt_output_file=both"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    // The name from -vt_output_file is shared, and the suffix tells the kinds apart: .vth for the
    // heap, .vtp for the profile. The whole list is compared, so an extra file fails too.
    EXPECT_EQ(run.files, (std::vector<std::string>{"both_1.vth", "both_1.vtp"})) << run.result.err;
    std::filesystem::remove_all(run.dir);
  }
  {
    HeapRun run = runHeapAlloc(kJava, {"-vt_final_snapshot=none"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_TRUE(run.files.empty());
    std::filesystem::remove_all(run.dir);
  }
  {
    // Only what lives stays; the temporaries are known only to the
    // garbage monitor.
    HeapRun run = runHeapAlloc(kJava, {"-vt_garbage_keep=false"});
    HeapReading heap;
    ASSERT_TRUE(readSnapshot(run, heap)) << run.result.err;
    EXPECT_EQ(heap.data.info.flags & kHeapFlagGarbageKept, 0u);
    ASSERT_EQ(firstSiteIn(heap, "keepBuffers"), 0);
    // Dead bytes may be at most a hundredth of the site plus one: 101 for a site of 10,000. The
    // one leaves room for rounding where the division gives 0, at sites under 100 bytes.
    for (const HeapSite &s : heap.data.sites)
      EXPECT_LE(s.bytes - s.live_bytes, s.bytes / 100 + 1);
    ASSERT_FALSE(heap.data.garbage.empty());
    const HeapSite &young = heap.data.sites[heap.data.garbage[0]];
    EXPECT_TRUE(allocatedIn(heap, young, "makeTemporaries"));
    // A loose bound: the program makes three million strings and as many arrays, so either site
    // passes with about a third of its objects seen to die young.
    EXPECT_GT(young.young_objects, 1000000u);
    std::filesystem::remove_all(run.dir);
  }
  {
    HeapRun run = runHeapAlloc(kJava, {"-vt_record_from_start=none"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.result.err.find("veltraagent: -vt_record_from_start leaves allocations unrecorded"),
              std::string::npos)
        << run.result.err;
    HeapReading heap;
    ASSERT_TRUE(readSnapshot(run, heap)) << run.result.err;
    // With nothing recorded there are no samples and no sites, but the histogram is still there,
    // because it counts the objects in the heap and needs no record of their allocation.
    EXPECT_EQ(heap.data.info.flags & kHeapFlagSampled, 0u);
    EXPECT_TRUE(heap.data.sites.empty());
    ASSERT_FALSE(heap.data.histogram.empty());
    EXPECT_EQ(className(heap, heap.data.histogram[0].cls), "byte[]");
    std::filesystem::remove_all(run.dir);
  }
}

// The profile function's final snapshot through the launcher, as a user
// asks for it: each list of kinds gives its snapshots and no other, and
// vtsnap reads each of them.
TEST(HeapInJvm, TheProfileFunctionWritesTheKindsItsFinalSnapshotNames) {
  SKIP_WITHOUT_JDK();
  // A null kinds leaves the option out, which shows the default; heap and profile say which files
  // must appear. The rows with "all" expect both files under either function, so there the list
  // decides and not the function.
  const struct {
    const char *function, *kinds;
    bool heap, profile;
  } cases[] = {
      {"profile", nullptr, false, true},
      {"profile", "heapdump", true, false},
      {"performance", "performance,heapdump", true, true},
      {"profile", "all", true, true},
      {"heapdump", "all", true, true},
      {"profile", "none", false, false},
  };
  for (const std::string &java : installedJavas()) {
    for (const auto &c : cases) {
      SCOPED_TRACE(java + " -vt_function=" + c.function + " -vt_final_snapshot=" + (c.kinds ? c.kinds : "(absent)"));
      const std::string dir = makeTempDir();
      std::vector<std::string> argv = {kBin + "/vtlauncher", "-vt_batch", "-vt_javaexe=" + java,
                                       std::string("-vt_function=") + c.function, "-vt_snapshot_dir=" + dir};
      if (c.kinds != nullptr)
        argv.push_back(std::string("-vt_final_snapshot=") + c.kinds);
      argv.insert(argv.end(), {"-Xmx1g", "-cp", kClasses, "HeapAlloc"});
      RunResult run = runProcess(argv, jvmEnv({}), dir);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("HeapAlloc done 100 500000"), std::string::npos) << run.out;
      std::vector<std::string> expected, said;
      if (c.heap) {
        expected.push_back("HeapAlloc_1.vth");
        said.push_back("veltraagent: heap snapshot written to " + dir + "/HeapAlloc_1.vth");
      }
      if (c.profile) {
        expected.push_back("HeapAlloc_1.vtp");
        said.push_back("veltraagent: snapshot written to " + dir + "/HeapAlloc_1.vtp");
      }
      // With no snapshot to write, the program still has to run to its end, and this notice takes
      // the place of the messages about written files.
      if (!c.heap && !c.profile)
        said.push_back("veltraagent: -vt_final_snapshot=none: no snapshot would be written; the program runs "
                       "without the agent");
      // All lines with the agent's prefix are compared with the expected ones, so an additional
      // message fails the case. Both lists are sorted because the order in which the two snapshots
      // are reported does not matter.
      std::vector<std::string> lines = linesStartingWith(run.err, "veltraagent: ");
      std::sort(lines.begin(), lines.end());
      std::sort(said.begin(), said.end());
      EXPECT_EQ(lines, said) << run.err;
      EXPECT_EQ(listDir(dir), expected);
      if (c.heap) {
        RunResult shown = runProcess({kVtsnap, "--top=3", dir + "/HeapAlloc_1.vth"}, {}, dir);
        EXPECT_EQ(shown.status, 0) << shown.err;
        const size_t sites = shown.out.find("Allocation sites");
        ASSERT_NE(sites, std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("at HeapAlloc.keepBuffers()", sites), std::string::npos) << shown.out;
      }
      if (c.profile) {
        // The program's time goes to the library's methods; its own are on
        // the stacks.
        RunResult shown = runProcess({kVtsnap, "--collapsed", dir + "/HeapAlloc_1.vtp"}, {}, dir);
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_NE(shown.out.find("HeapAlloc.main(String[]);"), std::string::npos) << shown.out;
      }
      std::filesystem::remove_all(dir);
    }
  }
}

// The writer accepts a site whose class id is 5 though only class 1 exists, so the reader has to
// notice. The error text is compared whole: each mode must stop with the same single line, which
// names the file and the section.
TEST(HeapSnapshotInVtsnap, ADamagedSectionGivesOneLineAndStatusOne) {
  Profile profile;
  profile.internClass("byte[]", "");
  HeapData data;
  data.info.flags = kHeapFlagSampled;
  HeapSite site;
  site.cls = 5;  // no such class
  site.samples = site.bytes = site.objects = 1;
  data.sites.push_back(site);
  const std::string dir = makeTempDir();
  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  std::string name, problem;
  ASSERT_TRUE(writeHeapSnapshot(profile, data, run, times, {dir.c_str(), "damaged", nullptr}, name, problem))
      << problem;
  for (const char *mode : {"--top=3", "--collapsed", "--classes"}) {
    RunResult shown = runProcess({kVtsnap, mode, name}, {}, dir);
    EXPECT_EQ(shown.status, 1) << mode;
    EXPECT_EQ(shown.err, "vtsnap: " + name + ": damaged Alloc Sites section\n") << mode;
  }
  std::filesystem::remove_all(dir);
}

// A covariant override's bridge and the method it calls read the same,
// "Box.get()": sibling frames of one name are one frame, their subtrees
// merged, in the folded stacks as in the flame graph.
TEST(HeapSnapshotInVtsnap, SiblingFramesOfOneNameMerge) {
  Profile profile;
  const uint32_t main_class = profile.internClass("Main", "Main.java");
  const uint32_t box = profile.internClass("Box", "Box.java");
  const uint32_t bytes = profile.internClass("byte[]", "");
  const uint32_t main = profile.internMethod(main_class, "main", "([Ljava/lang/String;)V", 0, 0);
  // The two methods differ only in the return type of their descriptors. That makes them separate
  // methods here, while the printed name leaves the return type out.
  const uint32_t bridge = profile.internMethod(box, "get", "()Ljava/lang/Object;", 0, 0);
  const uint32_t get = profile.internMethod(box, "get", "()LBox;", 0, 0);
  const uint32_t helper = profile.internMethod(box, "helper", "()V", 0, 0);
  HeapData data;
  data.info.flags = kHeapFlagSampled;
  // Adds a site with one sample. Frames go from the innermost method outwards, the reverse of the
  // folded output, where Main.main comes first.
  auto site = [&](uint32_t cls, std::vector<uint32_t> frames, uint64_t allocated) {
    HeapSite s;
    s.cls = cls;
    s.frames = std::move(frames);
    s.samples = s.objects = 1;
    s.bytes = s.sampled_bytes = allocated;
    data.sites.push_back(s);
  };
  site(bytes, {bridge, main}, 100);
  site(bytes, {get, main}, 50);
  site(box, {helper, get, main}, 7);
  const std::string dir = makeTempDir();
  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  std::string name, problem;
  ASSERT_TRUE(writeHeapSnapshot(profile, data, run, times, {dir.c_str(), "merged", nullptr}, name, problem)) << problem;
  RunResult folded = runProcess({kVtsnap, "--collapsed", name}, {}, dir);
  EXPECT_EQ(folded.status, 0) << folded.err;
  // The 100 bytes under the bridge and the 50 under the real method become one line of 150, and
  // the 7 bytes through helper hang below the same Box.get().
  EXPECT_EQ(folded.out, "Main.main(String[]);Box.get();new byte[] 150\n"
                        "Main.main(String[]);Box.get();Box.helper();new Box 7\n");
  RunResult flame = runProcess({kVtsnap, "--flame=" + dir + "/f.html", name}, {}, dir);
  EXPECT_EQ(flame.status, 0) << flame.err;
  // Six nodes, each pointing to its text by index, with the empty text for the root. Unmerged
  // there would be eight, with a second Box.get() and a second "new byte[]".
  const std::string texts = R"x("label":[0,1,2,3,4,5],"detail":[0,0,0,0,0,0],)x"
                            R"x("texts":["","Main.main(String[])","Box.get()","new byte[]","Box.helper()","new Box"]})x";
  EXPECT_NE(readFile(dir + "/f.html").find(texts), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
