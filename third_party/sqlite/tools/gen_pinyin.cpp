// Generates the pinyin table of the "mobile" tokenizer from the Unicode Han
// database's readings (Unihan_Readings.txt, optionally bzip2-compressed).
//
// Each code point from U+4E00 to U+9FA5 gets up to five tone-less, lower-case
// pronunciations joined by "#". The order is the customary reading
// (kMandarin) first, then the readings by frequency of use (kHanyuPinlu),
// then the dictionary readings (kXHC1983); a character with none of those
// falls back to kHanyuPinyin, then kTGHZ2013. The fallback fields come last
// because they list rare literary readings that would otherwise outrank
// everyday ones.
//
// Usage: gen_pinyin <Unihan_Readings.txt[.bz2]> <output.c>
#include <bzlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned kFirst = 0x4E00;
constexpr unsigned kLast = 0x9FA5;
constexpr size_t kMaxReadings = 5;
constexpr size_t kMaxReadingLength = 9;

bool ReadAll(const char* path, std::string* out) {
  size_t len = std::strlen(path);
  bool compressed = len > 4 && std::strcmp(path + len - 4, ".bz2") == 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  if (!compressed) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    std::fclose(f);
    return true;
  }
  int err = BZ_OK;
  BZFILE* bz = BZ2_bzReadOpen(&err, f, 0, 0, nullptr, 0);
  if (err != BZ_OK) {
    std::fclose(f);
    return false;
  }
  char buf[65536];
  while (err == BZ_OK) {
    int n = BZ2_bzRead(&err, bz, buf, sizeof buf);
    if (n > 0) out->append(buf, static_cast<size_t>(n));
  }
  bool ok = err == BZ_STREAM_END;
  BZ2_bzReadClose(&err, bz);
  std::fclose(f);
  return ok;
}

// Decodes one UTF-8 sequence of well-formed input (the database is UTF-8).
unsigned NextCodePoint(const std::string& s, size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[(*i)++]);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  unsigned cp = c & (0x3F >> extra);
  while (extra-- > 0 && *i < s.size()) cp = (cp << 6) | (static_cast<unsigned char>(s[(*i)++]) & 0x3F);
  return cp;
}

// Tone-marked pinyin to plain lower-case ASCII; ü becomes v. Empty when a
// character has no ASCII base.
std::string StripTones(const std::string& reading) {
  static const std::map<unsigned, char> kBase = {
      {0xE0, 'a'}, {0xE1, 'a'}, {0x101, 'a'}, {0x1CE, 'a'},
      {0xE8, 'e'}, {0xE9, 'e'}, {0x113, 'e'}, {0x11B, 'e'}, {0xEA, 'e'},
      {0x1EBF, 'e'}, {0x1EC1, 'e'},
      {0xEC, 'i'}, {0xED, 'i'}, {0x12B, 'i'}, {0x1D0, 'i'},
      {0xF2, 'o'}, {0xF3, 'o'}, {0x14D, 'o'}, {0x1D2, 'o'},
      {0xF9, 'u'}, {0xFA, 'u'}, {0x16B, 'u'}, {0x1D4, 'u'},
      {0xFC, 'v'}, {0x1D6, 'v'}, {0x1D8, 'v'}, {0x1DA, 'v'}, {0x1DC, 'v'},
      {0x144, 'n'}, {0x148, 'n'}, {0x1F9, 'n'},
      {0x1E3F, 'm'},
  };
  std::string out;
  size_t i = 0;
  while (i < reading.size()) {
    unsigned cp = NextCodePoint(reading, &i);
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    if (cp >= 'a' && cp <= 'z') {
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 0x300 && cp <= 0x36F) {
      // combining tone mark: drop
    } else {
      auto it = kBase.find(cp);
      if (it == kBase.end()) return std::string();
      out.push_back(it->second);
    }
  }
  return out;
}

// The readings of one field value, without dictionary positions or counts
// ("1455.060:zhāng", "zhǎng(1879)", "10028.100:zhōng,zhòng").
std::vector<std::string> SplitReadings(const std::string& field, const std::string& value) {
  std::vector<std::string> result;
  std::istringstream words(value);
  std::string word;
  while (words >> word) {
    if (field == "kHanyuPinlu") {
      word = word.substr(0, word.find('('));
    } else {
      size_t colon = word.find(':');
      if (colon != std::string::npos) word = word.substr(colon + 1);
    }
    std::stringstream parts(word);
    std::string part;
    while (std::getline(parts, part, ',')) result.push_back(part);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <Unihan_Readings.txt[.bz2]> <output.c>\n", argv[0]);
    return 2;
  }
  std::string text;
  if (!ReadAll(argv[1], &text)) {
    std::fprintf(stderr, "gen_pinyin: cannot read %s\n", argv[1]);
    return 1;
  }
  static const std::array<const char*, 5> kFields = {"kMandarin", "kHanyuPinlu", "kXHC1983",
                                                     "kHanyuPinyin", "kTGHZ2013"};
  // fields[cp - kFirst][field index] = raw value
  std::vector<std::array<std::string, kFields.size()>> fields(kLast - kFirst + 1);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 3 || line[0] != 'U' || line[1] != '+') continue;
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    unsigned cp = static_cast<unsigned>(std::stoul(line.substr(2, tab1 - 2), nullptr, 16));
    if (cp < kFirst || cp > kLast) continue;
    std::string field = line.substr(tab1 + 1, tab2 - tab1 - 1);
    for (size_t f = 0; f < kFields.size(); ++f)
      if (field == kFields[f]) fields[cp - kFirst][f] = line.substr(tab2 + 1);
  }

  std::string data;
  std::vector<size_t> offsets;
  size_t missing = 0;
  for (unsigned cp = kFirst; cp <= kLast; ++cp) {
    const auto& f = fields[cp - kFirst];
    std::vector<std::string> readings;
    auto take = [&](size_t index) {
      for (const std::string& r : SplitReadings(kFields[index], f[index])) {
        std::string plain = StripTones(r);
        if (plain.empty() || plain.size() > kMaxReadingLength) continue;
        bool seen = false;
        for (const auto& have : readings) seen = seen || have == plain;
        if (!seen && readings.size() < kMaxReadings) readings.push_back(plain);
      }
    };
    take(0);
    take(1);
    take(2);
    if (readings.empty()) take(3);
    if (readings.empty()) take(4);
    // A handful of characters (units such as decagram or gallon, read as two
    // syllables) have no Mandarin reading in the database: they get an empty
    // entry and so no pinyin tokens.
    if (readings.empty()) ++missing;
    offsets.push_back(data.size());
    for (size_t i = 0; i < readings.size(); ++i) {
      if (i) data.push_back('#');
      data += readings[i];
    }
    data.push_back('\0');
  }
  if (missing > 32) {  // a sign of a wrong or truncated input file
    std::fprintf(stderr, "gen_pinyin: %zu code points without a reading\n", missing);
    return 1;
  }

  FILE* out = std::fopen(argv[2], "w");
  if (!out) return 1;
  std::fprintf(out, "/* Generated by gen_pinyin from the Unicode Han database. Do not edit. */\n");
  std::fprintf(out, "#define QV_PINYIN_FIRST 0x%X\n#define QV_PINYIN_LAST 0x%X\n", kFirst, kLast);
  std::fprintf(out, "static const char qvPinyinData[%zu] =\n\"", data.size());
  size_t col = 0;
  for (char c : data) {
    if (c == '\0') {
      std::fputs("\\0", out);
      col += 2;
    } else {
      std::fputc(c, out);
      ++col;
    }
    if (col > 100 && c == '\0') {
      std::fputs("\"\n\"", out);
      col = 0;
    }
  }
  std::fputs("\";\n", out);
  std::fprintf(out, "static const unsigned int qvPinyinOffset[%zu] = {\n", offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i)
    std::fprintf(out, "%zu,%s", offsets[i], (i % 12 == 11) ? "\n" : "");
  std::fputs("\n};\n", out);
  return std::fclose(out) == 0 ? 0 : 1;
}
