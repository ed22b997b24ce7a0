// The speech-output contract on the Linux backend: espeak-ng and the private sound server of
// support/with_pulseaudio.sh (the default sink is the null sink `speakers`).
#include "contracts/speech_contract.hpp"
#include "platform/linux/linux_platform.hpp"

namespace contracts {
namespace {

VOXQUILL_CONTRACT_BACKEND(SpeechContract, Linux, [] {
  SpeechSubject s;
  s.platform = platform::make_linux_platform();
  return s;
});

}  // namespace
}  // namespace contracts
