// The shared 8-bit string against std::string, the string a user would pick
// instead: appending one character at a time, replacing every occurrence of a
// pattern in a long text, and expanding ${NAME} references to the
// environment (a text with many references to one long variable, and one
// whose expansion would pass the bound and is refused).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "kutils/charstring.h"
#include "kutils/replace.h"

namespace {

std::string sampleText(int n) {
  std::string text;
  text.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) text += (i % 4 == 0) ? 'a' : '.';
  return text;
}

void BM_CharStringAppendChars(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    KUtils::CharString s;
    for (int i = 0; i < n; i++) s.append("x", 1);
    benchmark::DoNotOptimize(s.ptr());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdStringAppendChars(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < n; i++) s.append("x", 1);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CharStringReplaceAll(benchmark::State& state) {
  const std::string text = sampleText(static_cast<int>(state.range(0)));
  const KUtils::CharString pattern("a"), replacement("xyz");
  for (auto _ : state) {
    KUtils::CharString s(text.c_str());
    KUtils::replaceAll(s, pattern, replacement);
    benchmark::DoNotOptimize(s.ptr());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What a user would write with std::string: find, append the gap and the
// replacement, go on after the hit.
std::string stdReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t hit = text.find(pattern); hit != std::string::npos; hit = text.find(pattern, from)) {
    out.append(text, from, hit - from);
    out += replacement;
    from = hit + pattern.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

void BM_StdStringReplaceAll(benchmark::State& state) {
  const std::string text = sampleText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string s = stdReplaceAll(text, "a", "xyz");
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A text of nothing but references "${KALO_BV}", 10 characters each.
std::string referencesText(int references) {
  std::string text;
  for (int i = 0; i < references; i++) text += "${KALO_BV}";
  return text;
}

void BM_CharStringExpandEnvironment(benchmark::State& state) {
  const int references = static_cast<int>(state.range(0));
  const std::string value(static_cast<std::size_t>(state.range(1)), 'v');
  setenv("KALO_BV", value.c_str(), 1);
  const std::string text = referencesText(references);
  for (auto _ : state) {
    KUtils::CharString s(text.c_str());
    KUtils::expandEnvironment(s);
    benchmark::DoNotOptimize(s.ptr());
  }
  unsetenv("KALO_BV");
}

// The same expansion with std::string: each round replaces every
// occurrence of the innermost reference, under the same bound.
void stdExpandEnvironment(std::string& text) {
  for (int round = 0; round < 256; round++) {
    const std::size_t close = text.find('}');
    if (close == std::string::npos) return;
    const std::size_t open = text.rfind("${", close);
    if (open == std::string::npos) return;
    const std::string reference = text.substr(open, close - open + 1);
    const char* found = std::getenv(text.substr(open + 2, close - open - 2).c_str());
    const std::string value = found ? found : "";
    std::size_t hits = 0;
    for (std::size_t at = text.find(reference); at != std::string::npos;
         at = text.find(reference, at + reference.size()))
      hits++;
    const std::size_t after = text.size() + hits * value.size() - hits * reference.size();
    if (after > 65536 && after > text.size()) return;
    text = stdReplaceAll(text, reference, value);
  }
}

void BM_StdStringExpandEnvironment(benchmark::State& state) {
  const int references = static_cast<int>(state.range(0));
  const std::string value(static_cast<std::size_t>(state.range(1)), 'v');
  setenv("KALO_BV", value.c_str(), 1);
  const std::string text = referencesText(references);
  for (auto _ : state) {
    std::string s = text;
    stdExpandEnvironment(s);
    benchmark::DoNotOptimize(s.data());
  }
  unsetenv("KALO_BV");
}

}  // namespace

BENCHMARK(BM_CharStringAppendChars)->Arg(200000);
BENCHMARK(BM_StdStringAppendChars)->Arg(200000);
BENCHMARK(BM_CharStringReplaceAll)->Arg(200000);
BENCHMARK(BM_StdStringReplaceAll)->Arg(200000);
// 6 references to 10 000 characters expand; 6553 references (65 530
// characters of text) to 10 000 characters would pass the bound.
BENCHMARK(BM_CharStringExpandEnvironment)->Args({6, 10000})->Args({6553, 10000});
BENCHMARK(BM_StdStringExpandEnvironment)->Args({6, 10000})->Args({6553, 10000});

BENCHMARK_MAIN();
