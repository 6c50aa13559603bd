// A double-precision reference for the parameter generation solver: the
// same system R x = r solved in floating point.
#ifndef KX_TESTS_PARAMETRIC_MLPG_REFERENCE_H
#define KX_TESTS_PARAMETRIC_MLPG_REFERENCE_H

#include <algorithm>
#include <utility>
#include <vector>

namespace bet3test {

constexpr double Q24 = 16777216.0, Q12 = 4096.0;

struct Target {
  double mean[3];  // static, delta, delta-delta
  double prec[3];
};

// R x = r with R = Wᵀ P W over windows cut at the sentence's ends: the delta
// and delta-delta rows keep the coefficients that fall inside, except that
// the delta rows of the first and last frame are left out altogether.
inline std::vector<double> DoubleSolve(const std::vector<Target> &tg) {
  const int T = (int)tg.size();
  std::vector<std::vector<double>> R(T, std::vector<double>(T, 0.0));
  std::vector<double> r(T, 0.0);
  auto row = [&](const std::vector<std::pair<int, double>> &w, double mean, double prec) {
    for (auto [i, a] : w) {
      if (i < 0 || i >= T) continue;
      r[i] += a * prec * mean;
      for (auto [j, b] : w)
        if (j >= 0 && j < T) R[i][j] += a * b * prec;
    }
  };
  for (int t = 0; t < T; ++t) {
    row({{t, 1.0}}, tg[t].mean[0], tg[t].prec[0]);
    if (t > 0 && t < T - 1) row({{t - 1, -0.5}, {t + 1, 0.5}}, tg[t].mean[1], tg[t].prec[1]);
    if (t == 0 && T > 1) row({{1, 0.5}}, tg[t].mean[1], tg[t].prec[1]);
    if (t == T - 1 && T > 1) row({{T - 2, -0.5}}, tg[t].mean[1], tg[t].prec[1]);
    row({{t - 1, 1.0}, {t, -2.0}, {t + 1, 1.0}}, tg[t].mean[2], tg[t].prec[2]);
  }
  // Gaussian elimination without pivoting (R is positive definite here).
  for (int k = 0; k < T; ++k)
    for (int i = k + 1; i < std::min(T, k + 3); ++i) {
      const double f = R[i][k] / R[k][k];
      for (int j = k; j < std::min(T, k + 3); ++j) R[i][j] -= f * R[k][j];
      r[i] -= f * r[k];
    }
  std::vector<double> x(T);
  for (int i = T - 1; i >= 0; --i) {
    double s = r[i];
    for (int j = i + 1; j < std::min(T, i + 3); ++j) s -= R[i][j] * x[j];
    x[i] = s / R[i][i];
  }
  return x;
}

}  // namespace bet3test

#endif
