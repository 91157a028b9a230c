// The benchmark's table: one row per metric with its value, the reference measured in the same
// run, their ratio, the target and whether it was met. Printed as text and written as JSON.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

struct TRow {
  std::string metric;
  // Headline figures, in `unit`; NaN where there is none.
  double value = NAN;
  double reference = NAN;
  double ratio = NAN;
  std::string unit;
  // As printed: the headline with any secondary figure ("41 µs, p99 95 µs").
  std::string valueText;
  std::string referenceText;
  std::string target;
  int met = -1;  // 1 met, 0 missed, -1 not judged (no figure)
  // Secondary figures for the JSON: name and number.
  std::vector<std::pair<std::string, double>> details;
  std::string note;
};

// A row measured against a reference of the same run; its ratio is value / reference.
TRow ComparedRow(std::string metric, std::string unit, double value, std::string valueText,
                 double reference, std::string referenceText, std::string target);
// A row judged on its own, with no reference.
TRow AbsoluteRow(std::string metric, std::string unit, double value, std::string valueText,
                 std::string target, bool met);
// A row for a phase that could not measure: its metric and why.
TRow NotMeasuredRow(std::string metric, std::string why);

class TReport {
 public:
  void Add(TRow row) { rows_.push_back(std::move(row)); }
  void Print(std::FILE* out) const;
  bool WriteJson(const std::string& path, bool quick) const;

 private:
  std::vector<TRow> rows_;
};

// "12.3" with about three significant digits.
std::string Num(double v);
