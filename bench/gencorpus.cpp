// GENCORPUS DIR: writes a deterministic mixed corpus of about 52 MB: text,
// program source, structured binary records, sparse data and random bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// The file is closed even after a short write, and a failing fclose counts as failure because
// buffered bytes may reach the disk only then.
static bool WriteFile(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: GENCORPUS DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  // All sections draw from this one generator in turn, so an added or removed draw changes
  // everything generated after it.
  std::mt19937 rng(20261220);
  // A vocabulary with a skewed use, as words of a language have.
  std::vector<std::string> words;
  for (int i = 0; i < 6000; i++) {
    std::string w;
    int len = 2 + (int)(rng() % 9);
    for (int j = 0; j < len; j++) w += (char)('a' + (rng() % 26 < 20 ? rng() % 10 : rng() % 26));
    words.push_back(w);
  }
  auto word = [&]() -> const std::string& {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // Cubing u favours low indexes: u = 0.5 gives 6000 * 0.125 = 750, so half the draws fall on
    // the first 750 words.
    return words[(size_t)((double)words.size() * u * u * u)];
  };

  std::string text;
  while (text.size() < 24u << 20) {
    std::string line;
    while (line.size() < 70) {
      std::string w = word();
      // w is a copy, so the capital does not alter the vocabulary.
      if (line.empty()) w[0] = (char)(w[0] - 32);
      line += w;
      line += rng() % 12 == 0 ? ". " : " ";
    }
    text += line + "\r\n";
  }

  static const char* kw[] = {"if (", "return ", "for (int i = 0; i < ", "while (", "struct ",
                             "static ", "const ", "unsigned long ", "} else {", "#include <"};
  std::string src;
  int depth = 0;
  while (src.size() < 8u << 20) {
    src += std::string(2 * depth, ' ');
    src += kw[rng() % 10];
    src += word() + "_" + word();
    src += rng() % 3 ? ");\n" : ") {\n";
    // src ends in a newline here, so the byte before it tells whether a block was opened. Depth
    // stops at 6, which bounds the indentation.
    if (src[src.size() - 2] == '{') depth = depth < 6 ? depth + 1 : depth;
    else if (rng() % 4 == 0 && depth) {
      depth--;
      src += std::string(2 * depth, ' ') + "}\n";
    }
  }

  std::string rec;
  for (uint32_t id = 0; rec.size() < 12u << 20; id++) {
    char r[32] = {};
    uint32_t f[4] = {id, id * 3 + 17, (uint32_t)(rng() % 100), (uint32_t)(rng() % 65536)};
    memcpy(r, f, sizeof(f));
    memcpy(r + 16, "REC-", 4);
    // The name fills bytes 20 to 31; shorter names keep the zero padding from r.
    memcpy(r + 20, words[id % 50].data(), words[id % 50].size() < 12 ? words[id % 50].size() : 12);
    rec.append(r, sizeof(r));
  }

  std::string sparse(4u << 20, '\0');
  // The step counts from the start of a run, so a short step lets the next run overwrite part of
  // this one.
  for (size_t i = 0; i < sparse.size(); i += 1 + rng() % 4000) {
    size_t n = rng() % 64;
    for (size_t j = 0; j < n && i + j < sparse.size(); j++) sparse[i + j] = (char)(rng() % 8);
  }

  std::string random(4u << 20, '\0');
  for (char& c : random) c = (char)rng();

  // Writing stops at the first failure; files already written stay.
  bool ok = WriteFile(dir + "/text.txt", text) && WriteFile(dir + "/source.c", src) &&
            WriteFile(dir + "/records.bin", rec) && WriteFile(dir + "/sparse.bin", sparse) &&
            WriteFile(dir + "/random.bin", random);
  if (!ok) {
    fprintf(stderr, "GENCORPUS: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
