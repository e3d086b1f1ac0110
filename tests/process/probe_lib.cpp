// The library the process tests load by its short name.
extern "C" int vt_probe_answer(void) { return 42; }
