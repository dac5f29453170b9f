// The option scan on any list of words: each line of the input is one
// argument word (the first one stands for the program path). A RunError is
// the expected refusal of a bad command line; anything else that escapes,
// and every sanitizer report, is a fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/run_options.h"
#include "base/run_error.h"
#include "io/output_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t n = 0; n < size; ++n) {
    const char c = static_cast<char>(data[n]);
    if (c == '\n') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  try {
    const RunOptions options = parse_options(static_cast<int>(words.size()), argv.data());
    if (!options.help && !options.version && options.nf < 1) __builtin_trap();
    output_path(options.out, "command.txt");
  } catch (const RunError&) {
  }
  return 0;
}
