#include "src/det_plot.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "src/figures.h"

extern char** environ;

namespace fpeval {

namespace {

constexpr double kCeiling = 0.995;  // rates of 1 are drawn here, on a line labelled 100%
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};

// How far apart, across the diagonal, the curves' EER bars lie (probit units).
constexpr double kBarApart = 0.06;

double Clamp(double v, double floor) { return std::clamp(v, floor, kCeiling); }

}  // namespace

std::vector<ErrorRates> DetSteps(const std::vector<ErrorRates>& curve) {
  std::vector<ErrorRates> out;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    if (i > 0) {
      // The corner belongs to neither threshold: the higher FMR of the one before, the higher FNMR of this one.
      ErrorRates corner = curve[i];
      corner.fmr = curve[i - 1].fmr;
      out.push_back(corner);
    }
    out.push_back(curve[i]);
  }
  return out;
}

std::optional<double> DetDiagonalCrossing(const std::vector<ErrorRates>& steps) {
  if (steps.empty()) return std::nullopt;
  if (steps.front().fnmr >= steps.front().fmr) return steps.front().fmr;
  // FNMR - FMR never falls along the steps: the first segment that ends on or above the diagonal crosses it. Each
  // segment is upright (FMR fixed: it crosses at that FMR) or level (FNMR fixed: it crosses at that FNMR).
  for (std::size_t i = 1; i < steps.size(); ++i) {
    const ErrorRates& a = steps[i - 1];
    const ErrorRates& b = steps[i];
    if (b.fnmr < b.fmr) continue;
    return a.fmr == b.fmr ? a.fmr : b.fnmr;
  }
  return steps.back().fmr;  // a curve ends at FMR 0, FNMR 1: never reached
}

double DetFloor(std::size_t largestList) {
  if (largestList == 0) return 0.1;
  return std::pow(10.0, std::floor(std::log10(0.5 / static_cast<double>(largestList))));
}

void WriteDet(const std::string& folder, const std::string& name, const std::string& title,
              const std::vector<DetCurve>& curves) {
  std::size_t largest = 0;
  for (const DetCurve& c : curves) largest = std::max({largest, c.genuine.size(), c.impostor.size()});
  const double floor = DetFloor(largest);

  std::ofstream dat(folder + "/" + name + ".dat");
  dat << "# per curve: a block of steps (FMR FNMR threshold); a block of its EER interval's ends (on the diagonal); "
         "a block of its EER mark (the EER printed, on the diagonal: x y EER low high, then where the steps meet "
         "FMR = FNMR)\n";
  std::vector<std::string> titles;
  for (const DetCurve& c : curves) {
    const auto eer = EqualErrorRate(c.genuine, c.impostor);
    const std::vector<ErrorRates> steps = DetSteps(RateCurve(c.genuine, c.impostor));
    dat << "# " << c.title << "\n";
    for (const ErrorRates& r : steps)
      dat << Clamp(r.fmr, floor) << ' ' << Clamp(r.fnmr, floor) << ' ' << r.threshold << '\n';
    if (steps.empty()) dat << floor << ' ' << floor << " 0\n";
    dat << "\n\n# " << c.title << " EER interval\n";
    const double low = Clamp(eer ? eer->low : 0.0, floor), high = Clamp(eer ? eer->high : 0.0, floor);
    dat << low << ' ' << low << '\n' << high << ' ' << high << '\n';
    dat << "\n\n# " << c.title << " EER\n";
    const double e = Clamp(eer ? eer->eer : 0.0, floor);
    dat << e << ' ' << e;
    if (eer) dat << ' ' << eer->eer << ' ' << eer->low << ' ' << eer->high;
    const auto crossing = DetDiagonalCrossing(steps);
    if (eer && crossing) dat << ' ' << *crossing;
    dat << "\n\n\n";
    titles.push_back(c.title + (eer ? ", EER " + EerText(eer) : std::string()));
  }

  // Rates of 0 and 1 are drawn on lines of their own inside the frame (tics "0" and "100%"), so that a curve whose
  // scores are mostly tied still shows its steps.
  std::ofstream gp(folder + "/" + name + ".gp");
  gp << "set terminal pngcairo size 1240,860 font ',11'\n"
     << "set output '" << name << ".png'\n"
     << "set title '" << title << "'\n"
     << "set xlabel 'FMR (false match rate, normal-deviate scale)'\n"
     << "set ylabel 'FNMR (false non-match rate, normal-deviate scale)'\n"
     << "lo = invnorm(" << floor << ") - 0.2\nhi = invnorm(" << kCeiling << ") + 0.2\n"
     << "set xrange [lo:hi]\nset yrange [lo:hi]\n"
     << "set size ratio -1\nset grid\nset key outside right top\n";
  // Tic labels are formats to gnuplot: "%%" writes a percent sign.
  const char* const ticks[] = {"0.01%%", "0.1%%", "1%%", "2%%", "5%%", "10%%", "20%%", "40%%", "60%%", "80%%", "95%%"};
  const double values[] = {1e-4, 1e-3, 1e-2, 2e-2, 5e-2, 0.1, 0.2, 0.4, 0.6, 0.8, 0.95};
  for (const char* axis : {"xtics", "ytics"}) {
    gp << "set " << axis << " ('0' invnorm(" << floor << ")";
    for (std::size_t i = 0; i < std::size(values); ++i)
      if (values[i] >= 2 * floor) gp << ", '" << ticks[i] << "' invnorm(" << values[i] << ")";
    gp << ", '100%%' invnorm(" << kCeiling << "))\n";
  }
  gp << "set label \"Rates of 0 lie on the line 0,\\nrates above 99.5% on the line 100%.\\nBetween two thresholds a "
        "curve\\ngoes up (FNMR) first, then left\\n(FMR): it never passes below\\n"
        "a rate pair some threshold gives.\\nEach bar along the diagonal is\\na curve's EER interval (FVC),\\n"
        "its point the EER printed\\n(the interval's middle); the bars\\nlie a little apart to stay\\nvisible.\\n\\n"
        "Where most genuine scores are 0\\n(ours), no threshold gives equal\\nrates: one step takes FNMR from\\n"
        "0 to most genuine pairs and FMR\\nfrom 100% to little. The bar\\nspans that step, its point sits\\n"
        "at its middle, and the flat curve\\nmeets the diagonal at the bar's\\ntop, far above the point.\" "
        "at screen 0.775, screen 0.62 font ',9'\n"
     << "plot x with lines lc rgb '#bbbbbb' dt 3 title 'FMR = FNMR'";
  for (std::size_t i = 0; i < curves.size(); ++i) {
    const DetCurve& c = curves[i];
    const char* colour = kColours[static_cast<std::size_t>(c.colour) % std::size(kColours)];
    // Each curve's bar lies kBarApart probit units further across the diagonal than the one before, the set centred
    // on it.
    const double off = (static_cast<double>(i) - (static_cast<double>(curves.size()) - 1) / 2) * kBarApart;
    const std::string across =
        "using (invnorm($1)+(" + std::to_string(off) + ")):(invnorm($2)-(" + std::to_string(off) + "))";
    gp << ", \\\n  '" << name << ".dat' index " << 3 * i << " using (invnorm($1)):(invnorm($2)) with lines lw "
       << (c.dash == 1 ? 2.2 : 1.6) << " dt " << c.dash << " lc rgb '" << colour << "' title '" << titles[i] << "'";
    gp << ", \\\n  '" << name << ".dat' index " << 3 * i + 1 << ' ' << across << " with lines lw 4 dt " << c.dash
       << " lc rgb '" << colour << "' notitle";
    gp << ", \\\n  '" << name << ".dat' index " << 3 * i + 2 << ' ' << across << " with points pt "
       << (c.dash == 1 ? 7 : 6) << " ps 1.4 lc rgb '" << colour << "' notitle";
  }
  gp << "\n";
}

bool PlotDet(const std::string& folder, const std::string& name, std::string& why) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::string script = name + ".gp";
  char program[] = "gnuplot";
  char* args[] = {program, script.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    why = "gnuplot not found (Debian package gnuplot-nox)";
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "gnuplot failed";
    return false;
  }
  return true;
}

}  // namespace fpeval
