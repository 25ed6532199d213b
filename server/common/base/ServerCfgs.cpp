/*
 * Turns loosely typed host values into plain ones, rounds amounts, cleans outgoing text and keeps
 * the start-up settings. The settings live in one heap object behind Cfgs, made on first use,
 * filled by InitServerCfgs and freed by DoneServerCfgs. Read before InitServerCfgs, they show the
 * struct's defaults.
 */
#include "server/common/base/ServerCfgs.h"

#include <cmath>

#include "platform/rtl/host_program.h"
#include "platform/rtl/text.h"

bool VarHasValue(const Variant& v) { return !v.IsClear(); }

bool VarToBoolDef(const Variant& v, bool def) {
  std::string s = VarToStr(v);
  if (s.empty()) return def;
  return s[0] == 'S' || s[0] == 'T' || s[0] == '1' || s == "-1";
}

double VarToFloatDef(const Variant& v) {
  if (VarToStr(v).empty()) return 0;
  return v.AsFloat();
}

double RoundHalfAway(double y) {
  double a = std::fabs(y);
  // Written as a negation so that NaN, which fails every comparison, raises as well.
  if (!(a < 9223372036854775808.0)) throw EIntOverflow("Integer overflow");
  double ip = std::trunc(a);
  // Rounding the fraction to seven decimals absorbs binary error: 1.005 * 100 is stored just below
  // 100.5, yet gives 5000000 here and so 101.
  double frac7 = std::nearbyint((a - ip) * 10000000.0);
  double r = frac7 >= 5000000 ? ip + 1 : ip;
  return y < 0 ? -r : r;
}

double RoundDecimals(bool pre_round, int decimals, double x) {
  if (x == std::trunc(x)) return x;
  const double p = std::pow(10.0, decimals);
  auto fixed = [&](double v) { return StrToFloat(FormatFloat("0." + std::string(decimals, '0'), v)); };
  const double pre = pre_round ? fixed(x) : x;
  constexpr double kLimit = 9223372036854.775807;  // the currency range
  const double test = pre * p;
  if (test >= -kLimit && test <= kLimit) {
    try {
      return RoundHalfAway(x * p) / p;
    } catch (const EIntOverflow&) {
      return RoundHalfAway(pre * p) / p;
    }
  }
  // Beyond the limit only the fraction is scaled, which keeps the whole part out of the
  // multiplication: 1000000000000.125 at two decimals rounds 12.5 to 13 and gives
  // 1000000000000.13.
  double ip = std::trunc(x);
  try {
    return RoundHalfAway((x - ip) * p) / p + ip;
  } catch (const EIntOverflow&) {
    double pip = std::trunc(pre);
    return RoundHalfAway((pre - pip) * p) / p + pip;
  }
}

const TCharTable& OutgoingTextTable() {
  static const TCharTable table = [] {
    TCharTable t;
    // The wide ranges come first because later calls name bytes inside them, such as \r within 1
    // to 31.
    t.MapRange(127, 255, ' ');
    t.DropRange(1, 31);
    t.Map("\r", " ");
    t.Drop("\"'`\x93\x94\xB4");
    t.Map("&<>\xA7", "E()s");
    t.MapAll("\xAA\xB0\xBA", '.');
    t.StripAccents(
        "\xC0\xC1\xC2\xC3\xC4\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD1\xD2\xD3\xD4\xD5\xD6\xD9\xDA\xDB\xDC"
        "\xE0\xE1\xE2\xE3\xE4\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF1\xF2\xF3\xF4\xF5\xF6\xF9\xFA\xFB\xFC");
    return t;
  }();
  return table;
}

// Trim comes last because the table itself makes blanks: a leading \r becomes one.
std::string SanitizeOutgoingText(const Variant& v) { return Trim(OutgoingTextTable().Apply(VarToStr(v))); }

std::string KeepDigits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Both values are evaluated before the call, unlike with the plain conditional operator.
Variant VarIIf(bool condition, const Variant& a, const Variant& b) { return condition ? a : b; }

namespace {
// Created on first use (start-up may run before this unit's static initialisers)
// and freed by the unload step, so an unloaded library leaves nothing behind.
constinit TServerCfgs* g_cfgs = nullptr;
TServerCfgs& Cfgs() {
  if (!g_cfgs) g_cfgs = new TServerCfgs;
  return *g_cfgs;
}
}  // namespace

const TServerCfgs& ServerCfgs() { return Cfgs(); }

std::string BrokerKeyFor(std::string_view host_program_path) {
  std::string path(host_program_path);
  for (char& c : path)
    if (c == '/') c = '\\';
  std::string upper = AnsiUpperCase(path);
  if (upper.find("BROKER") == std::string::npos || StartsText("C:\\ORV\\", upper))
    return "Software\\Quintaris\\Loomkeeper";
  // Takes the first folder in its original case: D:\Shop\Broker\a.exe gives Shop, and
  // /opt/broker/a gives opt. With a single separator the rest of the path is taken, file name
  // included.
  size_t first = path.find('\\');
  size_t second = first == std::string::npos ? first : path.find('\\', first + 1);
  std::string folder = first == std::string::npos ? std::string()
                                                  : path.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return "Software\\Quintaris\\ORVBroker\\" + folder;
}

void InitServerCfgs() {
  // The plug-ins serve Brazilian installations: amounts in reais.
  const std::string symbol = "R$";
  Cfgs().CurrencyFormat = symbol + "##,##0.00;(" + symbol + "##,##0.00)";
  Cfgs().BrokerKey = BrokerKeyFor(HostProgramPath());
}

void DoneServerCfgs() {
  delete g_cfgs;
  g_cfgs = nullptr;
}
