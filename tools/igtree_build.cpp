// IGTree builder from rows (see igtree_build.h).
#include "tools/igtree_build.h"

#include <cstdlib>
#include <map>

#include "tools/igtree_writer.h"
#include "tools/source_text.h"

namespace kxtools {

namespace {

// The majority class of the rows (first seen wins a tie).
std::string Majority(const IgtreeRows &in, const std::vector<size_t> &rows) {
  // Kept in order of first appearance, which together with the strict comparison below settles
  // ties: classes b, a, a, b count two each and give b.
  std::vector<std::pair<std::string, size_t>> counts;
  for (size_t r : rows) {
    const std::string &cls = in.rows[r].back();
    bool found = false;
    for (auto &c : counts)
      if (c.first == cls) {
        ++c.second;
        found = true;
      }
    if (!found) counts.emplace_back(cls, 1);
  }
  size_t best = 0;
  for (size_t i = 1; i < counts.size(); ++i)
    if (counts[i].second > counts[best].second) best = i;
  return counts.empty() ? std::string() : counts[best].first;
}

// True for no rows as well, because front() is reached only inside the loop.
bool Agree(const IgtreeRows &in, const std::vector<size_t> &rows) {
  for (size_t r : rows)
    if (in.rows[r].back() != in.rows[rows.front()].back()) return false;
  return true;
}

// The node of `rows` at `level`; its offset in that level.
uint32_t Node(IgtreeWriter &w, const IgtreeRows &in, const std::vector<size_t> &rows, unsigned level) {
  const std::string cls = Majority(in, rows);
  // No feature is left to ask. Rows that still disagree here are settled by the majority class.
  if (level == in.order.size()) return w.Leaf(level, cls);
  std::vector<IgtreeEntry> entries;
  // When all rows agree the node gets no entries and its own class is the answer, so nothing is
  // written below it.
  if (!Agree(in, rows)) {
    std::vector<std::pair<std::string, std::vector<size_t>>> groups;
    for (size_t r : rows) {
      // The level picks the feature through the order: with order 1, 0 the root splits on the
      // second field of the row and its children on the first.
      const std::string &value = in.rows[r][in.order[level]];
      bool found = false;
      for (auto &g : groups)
        if (g.first == value) {
          g.second.push_back(r);
          found = true;
        }
      if (!found) groups.push_back({value, {r}});
    }
    for (const auto &g : groups) entries.push_back(IgtreeEntry{g.first, Node(w, in, g.second, level + 1)});
  }
  return w.Node(level, entries, cls);
}

}  // namespace

bool BuildIgtree(const IgtreeRows &in, std::vector<uint8_t> *image, std::string *error) {
  if (in.order.empty()) {
    *error = "no feature order";
    return false;
  }
  if (in.names.size() < 2) {
    *error = "names need at least one feature and the class";
    return false;
  }
  // The last name is that of the class, so three names mean two features and rows of three fields.
  const size_t features = in.names.size() - 1;
  // Node indexes the rows with these numbers unchecked, so each must name a feature column and not
  // the class.
  for (uint16_t f : in.order)
    if (f >= features) {
      *error = "feature number " + std::to_string(f) + " has no name";
      return false;
    }
  if (in.rows.empty()) {
    *error = "no rows";
    return false;
  }
  // Majority and Agree take the last field as the class, which holds only if every row has exactly
  // this length.
  for (size_t r = 0; r < in.rows.size(); ++r)
    if (in.rows[r].size() != features + 1) {
      *error = "row " + std::to_string(r + 1) + " has " + std::to_string(in.rows[r].size()) + " fields, not " +
               std::to_string(features + 1);
      return false;
    }
  IgtreeWriter w;
  w.Names(in.names);
  w.Features(in.order);
  for (const auto &p : in.params) w.Param(p.first, p.second);
  std::vector<size_t> all(in.rows.size());
  for (size_t r = 0; r < all.size(); ++r) all[r] = r;
  Node(w, in, all, 0);
  // Every level must exist, also below nodes whose rows all agree.
  for (unsigned level = 0; level <= in.order.size(); ++level) w.Level(level);
  *image = w.Write(in.version);
  return true;
}

bool CompileIgtreeRows(const std::string &source, std::string *image, std::string *error) {
  IgtreeRows in;
  size_t at = 0;
  int number = 0;
  // The comparison lets an empty last line through, which is skipped below. Setting at one past
  // the end of the line then ends the loop, also when the source lacks a final newline.
  while (at <= source.size()) {
    size_t end = source.find('\n', at);
    if (end == std::string::npos) end = source.size();
    const std::string line = source.substr(at, end - at);
    at = end + 1;
    ++number;
    std::vector<std::string> f;
    if (!SplitSourceLine(line, number, &f, error)) return false;
    if (f.empty() || f[0][0] == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (f[0] == "names") {
      // A second "names" line replaces the first, whereas "order", "param" and "row" lines add to
      // what came before.
      in.names.assign(f.begin() + 1, f.end());
    } else if (f[0] == "order") {
      for (size_t i = 1; i < f.size(); ++i) {
        char *stop = nullptr;
        const long v = std::strtol(f[i].c_str(), &stop, 10);
        // strtol stops at the first character it cannot use, so "3x" is refused. The upper bound
        // keeps the cast to uint16_t below from losing bits.
        if (*stop != 0 || v < 0 || v > 0xFFFE) {
          *error = where + "bad feature number " + f[i];
          return false;
        }
        in.order.push_back((uint16_t)v);
      }
    } else if (f[0] == "param" && f.size() == 3) {
      in.params.emplace_back(f[1], f[2]);
    } else if (f[0] == "version" && f.size() == 2) {
      in.version = f[1];
    } else if (f[0] == "row" && f.size() >= 2) {
      in.rows.emplace_back(f.begin() + 1, f.end());
    } else {
      *error = where + "unknown statement " + f[0];
      // A known word with the wrong number of fields ends up here as well, such as "param" with a
      // name but no value.
      return false;
    }
  }
  std::vector<uint8_t> bytes;
  // The contents are checked only after the last line, so the statements may come in any order. On
  // failure the image is left alone.
  if (!BuildIgtree(in, &bytes, error)) return false;
  image->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace kxtools
