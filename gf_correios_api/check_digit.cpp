/*
 * Computes a label's check digit with weights modulo 11 and serves it as a gateway method, beside
 * a helper that joins message lines.
 */
#include "gf_correios_api/check_digit.h"

#include "platform/rtl/text.h"
#include "server/common/base/orvServerObjs.h"

char LabelCheckDigit(const std::string& label) {
  static const int kWeights[8] = {8, 6, 4, 2, 3, 5, 9, 7};
  int sum = 0;
  for (size_t i = 0; i < 8 && i < label.size(); ++i) {
    char c = label[i];
    if (c >= '0' && c <= '9') sum += (c - '0') * kWeights[i];
  }
  // 12345678 sums to 204, remainder 6, digit 5. Remainders 0 and 1 would give 11 and 10, hence
  // their fixed digits.
  int r = sum % 11;
  if (r == 0) return '5';
  if (r == 1) return '0';
  return static_cast<char>('0' + (11 - r));
}

void AppendLine(std::string& message, const std::string& line) {
  if (message.empty()) message = line;
  else message += "\r\n" + line;
}

void GatewayFretesGeraDigitoEtq(IorvInput* input, IorvOutput* output, IorvContext*) {
  std::string label = Trim(input->GetParamText("ETIQUETA"));
  // Anything but eight characters answers nothing, without an error.
  if (label.size() != 8) return;
  output->SetResult(0, std::string(1, LabelCheckDigit(label)));
}
