/*
 * Keeps the process's one AnswerLimits object as a function-local static, made on first call and
 * shared by every caller. Each answer kind maps to its field, with Record falling through to
 * `record`, and the two texts name a byte limit that ended a transfer.
 */
#include "api_client/answer_limits.hpp"

namespace api_client {

AnswerLimits& answer_limits() {
  static AnswerLimits limits;
  return limits;
}

std::size_t answer_limit(AnswerKind kind) {
  const AnswerLimits& limits = answer_limits();
  switch (kind) {
    case AnswerKind::List:
      return limits.list;
    case AnswerKind::Result:
      return limits.result;
    case AnswerKind::Record:
      break;
  }
  return limits.record;
}

std::string too_large_text(std::size_t limit) {
  return "the answer is larger than its limit of " + std::to_string(limit) + " bytes";
}

std::string headers_too_large_text(std::size_t limit) {
  return "the answer's headers are larger than their limit of " + std::to_string(limit) + " bytes";
}

}  // namespace api_client
