// The words splitArg makes of a text: blanks between words, a word opened by
// a quote runs to the same quote (or the end), any other to the next blank;
// empty words are dropped.
#ifndef VT_FUZZ_SPLIT_MODEL_H
#define VT_FUZZ_SPLIT_MODEL_H

#include <string>
#include <vector>

struct ModelWord {
  std::string text;
  size_t offset;  // where the word begins in the text
};

inline std::vector<ModelWord> split_words(const std::string &text) {
  std::vector<ModelWord> words;
  size_t p = 0;
  while (p < text.size()) {
    if (text[p] == ' ') {
      p++;
      continue;
    }
    size_t start, end;
    if (text[p] == '"' || text[p] == '\'') {
      start = p + 1;
      end = text.find(text[p], start);
    } else {
      start = p;
      end = text.find(' ', start);
    }
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      words.push_back({text.substr(start, end - start), start});
    p = end + 1;
  }
  return words;
}

#endif
