/*
 * Builds benchmark rows and renders them as an aligned text table or as JSON. The row builders
 * fill in the figures, and both renderers walk the stored rows in the order they were added. NaN
 * marks an absent figure throughout: it passes through the ratio's division and comes out as a
 * dash in text and null in JSON. A verdict has three states, so an unjudged row stays distinct
 * from a missed one.
 */
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>

std::string Num(double v) {
  if (std::isnan(v))
    return "-";
  const double a = std::fabs(v);
  // Decimals shrink as the size grows: 123.4 gives "123", 12.34 gives "12.3", 1.234 gives "1.23"
  // and 0.1234 gives "0.123". The choice precedes rounding, so 9.996 prints as "10.00".
  const char* format = a >= 100 || a == 0 ? "%.0f" : a >= 10 ? "%.1f" : a >= 1 ? "%.2f" : "%.3f";
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

namespace {
// Display width, counting each UTF-8 sequence as one column.
size_t Width(const std::string& s) {
  // Skips UTF-8 continuation bytes: "µs" is three bytes but counts as two. Padding by byte length
  // would misalign such cells.
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](unsigned char c) { return (c & 0xC0u) != 0x80u; }));
}

// A row's verdict in the words of the table or of JSON: not judged, met, missed.
const char* Verdict(int met, const char* unjudged, const char* yes, const char* no) {
  return met < 0 ? unjudged : met != 0 ? yes : no;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  // Unsigned, because with a signed char the bytes of "µ" would be negative and be escaped as
  // control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonNum(double v) {
  // JSON has no literal for NaN or infinity.
  if (std::isnan(v) || std::isinf(v))
    return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}
}  // namespace

void TReport::Print(std::FILE* out) const {
  // The headings are row 0, so they count towards the column widths and set the number of columns.
  std::vector<std::vector<std::string>> cells = {
      {"metric", "value", "reference", "ratio", "target", "met"}};
  for (const TRow& r : rows_) {
    cells.push_back({r.metric, r.valueText, r.referenceText,
                     std::isnan(r.ratio) ? "-" : Num(r.ratio) + "×", r.target,
                     Verdict(r.met, "-", "yes", "NO")});
  }
  std::vector<size_t> width(cells[0].size());
  for (const auto& row : cells) {
    for (size_t c = 0; c < row.size(); ++c)
      width[c] = std::max(width[c], Width(row[c]));
  }
  std::string rule = "|";
  for (size_t w : width)
    rule += std::string(w + 2, '-') + "|";
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string line = "|";
    // The subtraction can't wrap below zero, since each width is the maximum over its column.
    for (size_t c = 0; c < width.size(); ++c)
      line += " " + cells[i][c] + std::string(width[c] - Width(cells[i][c]), ' ') + " |";
    std::fprintf(out, "%s\n", line.c_str());
    if (i == 0)
      std::fprintf(out, "%s\n", rule.c_str());
  }
  // Notes follow the table so that a long one doesn't widen a column.
  for (const TRow& r : rows_) {
    if (!r.note.empty())
      std::fprintf(out, "  %s: %s\n", r.metric.c_str(), r.note.c_str());
  }
}

bool TReport::WriteJson(const std::string& path, bool quick) const {
  std::ofstream out(path);
  if (!out)
    return false;
  char date[64] = {};
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  out << "{\n  \"date\": " << Json(date) << ",\n  \"cores\": " << sysconf(_SC_NPROCESSORS_ONLN)
      << ",\n  \"quick\": " << (quick ? "true" : "false") << ",\n  \"rows\": [";
  for (size_t i = 0; i < rows_.size(); ++i) {
    const TRow& r = rows_[i];
    // The separator goes before each row but the first, which leaves no trailing comma.
    out << (i == 0 ? "\n" : ",\n") << "    {\"metric\": " << Json(r.metric)
        << ", \"value\": " << JsonNum(r.value) << ", \"reference\": " << JsonNum(r.reference)
        << ", \"ratio\": " << JsonNum(r.ratio) << ", \"unit\": " << Json(r.unit)
        << ", \"value_text\": " << Json(r.valueText)
        << ", \"reference_text\": " << Json(r.referenceText) << ", \"target\": " << Json(r.target)
        << ", \"met\": " << Verdict(r.met, "null", "true", "false")
        << ", \"note\": " << Json(r.note) << ", \"details\": {";
    for (size_t k = 0; k < r.details.size(); ++k)
      out << (k == 0 ? "" : ", ") << Json(r.details[k].first) << ": "
          << JsonNum(r.details[k].second);
    out << "}}";
  }
  out << "\n  ]\n}\n";
  return static_cast<bool>(out);
}

TRow ComparedRow(std::string metric, std::string unit, double value, std::string valueText,
                 double reference, std::string referenceText, std::string target) {
  TRow row;
  row.metric = std::move(metric);
  row.unit = std::move(unit);
  row.value = value;
  row.reference = reference;
  // The verdict isn't derived from this ratio: met stays -1 until the caller sets it.
  row.ratio = value / reference;
  row.valueText = std::move(valueText);
  row.referenceText = std::move(referenceText);
  row.target = std::move(target);
  return row;
}

TRow AbsoluteRow(std::string metric, std::string unit, double value, std::string valueText,
                 std::string target, bool met) {
  // The NaN reference makes the ratio NaN too, so 5 against no reference shows "-" in both
  // columns.
  TRow row = ComparedRow(std::move(metric), std::move(unit), value, std::move(valueText), NAN, "-",
                         std::move(target));
  row.met = met ? 1 : 0;
  return row;
}

TRow NotMeasuredRow(std::string metric, std::string why) {
  // The figures keep their NaN defaults and met stays -1, so the row counts as neither met nor
  // missed.
  TRow row;
  row.metric = std::move(metric);
  row.valueText = "not measured";
  row.note = std::move(why);
  return row;
}
