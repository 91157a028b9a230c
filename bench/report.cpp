#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>

std::string Num(double v) {
  if (std::isnan(v))
    return "-";
  char buf[64];
  const double a = std::fabs(v);
  if (a >= 100 || a == 0)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (a >= 10)
    std::snprintf(buf, sizeof buf, "%.1f", v);
  else if (a >= 1)
    std::snprintf(buf, sizeof buf, "%.2f", v);
  else
    std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

namespace {
// Display width, counting each UTF-8 sequence as one column.
size_t Width(const std::string& s) {
  size_t w = 0;
  for (unsigned char c : s)
    w += (c & 0xC0u) != 0x80u ? 1 : 0;
  return w;
}

std::string Pad(const std::string& s, size_t width) {
  const size_t w = Width(s);
  return w >= width ? s : s + std::string(width - w, ' ');
}

std::string MetText(int met) {
  return met < 0 ? "-" : met != 0 ? "yes" : "NO";
}

std::string Json(const std::string& s) {
  std::string out = "\"";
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
  if (std::isnan(v) || std::isinf(v))
    return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}
}  // namespace

void TReport::Print(std::FILE* out) const {
  const std::vector<std::string> head = {"metric", "value", "reference", "ratio", "target", "met"};
  std::vector<std::vector<std::string>> cells;
  for (const TRow& r : rows_) {
    cells.push_back({r.metric, r.valueText, r.referenceText,
                     std::isnan(r.ratio) ? "-" : Num(r.ratio) + "×", r.target, MetText(r.met)});
  }
  std::vector<size_t> width(head.size());
  for (size_t c = 0; c < head.size(); ++c) {
    width[c] = Width(head[c]);
    for (const auto& row : cells)
      width[c] = std::max(width[c], Width(row[c]));
  }
  const auto line = [&](const std::vector<std::string>& row) {
    std::string s = "|";
    for (size_t c = 0; c < row.size(); ++c)
      s += " " + Pad(row[c], width[c]) + " |";
    std::fprintf(out, "%s\n", s.c_str());
  };
  line(head);
  std::string rule = "|";
  for (size_t w : width)
    rule += std::string(w + 2, '-') + "|";
  std::fprintf(out, "%s\n", rule.c_str());
  for (const auto& row : cells)
    line(row);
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
    out << (i == 0 ? "\n" : ",\n") << "    {\"metric\": " << Json(r.metric)
        << ", \"value\": " << JsonNum(r.value) << ", \"reference\": " << JsonNum(r.reference)
        << ", \"ratio\": " << JsonNum(r.ratio) << ", \"unit\": " << Json(r.unit)
        << ", \"value_text\": " << Json(r.valueText)
        << ", \"reference_text\": " << Json(r.referenceText) << ", \"target\": " << Json(r.target)
        << ", \"met\": "
        << (r.met < 0    ? "null"
            : r.met != 0 ? "true"
                         : "false")
        << ", \"note\": " << Json(r.note) << ", \"details\": {";
    for (size_t k = 0; k < r.details.size(); ++k) {
      out << (k == 0 ? "" : ", ") << Json(r.details[k].first) << ": "
          << JsonNum(r.details[k].second);
    }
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
  row.ratio = value / reference;
  row.valueText = std::move(valueText);
  row.referenceText = std::move(referenceText);
  row.target = std::move(target);
  return row;
}

TRow AbsoluteRow(std::string metric, std::string unit, double value, std::string valueText,
                 std::string target, bool met) {
  TRow row;
  row.metric = std::move(metric);
  row.unit = std::move(unit);
  row.value = value;
  row.valueText = std::move(valueText);
  row.referenceText = "-";
  row.target = std::move(target);
  row.met = met ? 1 : 0;
  return row;
}

TRow NotMeasuredRow(std::string metric, std::string why) {
  TRow row;
  row.metric = std::move(metric);
  row.valueText = "not measured";
  row.note = std::move(why);
  return row;
}
