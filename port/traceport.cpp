/*
 * Wraps a port so that calls through it leave a readable line on stderr, while the caller sees the
 * same results as without the wrapper. TracedPort puts a TTracedPort around an existing port; its
 * methods forward to that port first, then build a line from the result and the output arguments.
 * The Line overloads reduce the different result types to one text form, and TraceLine writes it.
 * A failed call's line also carries the last error's text, so it has to be built before anything
 * else can replace that error.
 */
#include "traceport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comerror.h"

namespace {

const char* Text(TIoStart start) {
  switch (start) {
    case TIoStart::Completed:
      return "completed";
    case TIoStart::Pending:
      return "pending";
    case TIoStart::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators above. Without a default case, compilers that
  // check enum switches can point out a newly added one.
  return "?";
}

const char* Text(TWriteWait wait) {
  switch (wait) {
    case TWriteWait::Completed:
      return "completed";
    case TWriteWait::Timeout:
      return "timeout";
    case TWriteWait::Failed:
      return "failed";
  }
  return "?";
}

// Has no lock and no state that changes after construction, so the threading rules of the wrapped
// port apply unchanged.
class TTracedPort final : public IComPort {
 public:
  TTracedPort(HCOM port, std::string name) : port_(std::move(port)), name_(std::move(name)) {}

  bool GetState(TDcb& dcb) override {
    const bool ok = port_->GetState(dcb);
    Line("GetState", ok,
         " baud=" + std::to_string(dcb.BaudRate) + " bits=" + std::to_string(dcb.ByteSize) +
             " parity=" + std::to_string(dcb.Parity) + " stop=" + std::to_string(dcb.StopBits) +
             " cts=" + std::to_string(dcb.fOutxCtsFlow));
    return ok;
  }
  bool SetState(const TDcb& dcb) override {
    const bool ok = port_->SetState(dcb);
    Line("SetState(baud=" + std::to_string(dcb.BaudRate) + " bits=" + std::to_string(dcb.ByteSize) +
             " parity=" + std::to_string(dcb.Parity) + " stop=" + std::to_string(dcb.StopBits) +
             ")",
         ok);
    // Runs after a failed SetState too. The read-back goes straight to the wrapped port, so it
    // adds no GetState line of its own.
    TraceNotTaken(dcb);
    return ok;
  }
  bool Setup(uint32_t inQueue, uint32_t outQueue) override {
    const bool ok = port_->Setup(inQueue, outQueue);
    Line("Setup(" + std::to_string(inQueue) + ", " + std::to_string(outQueue) + ")", ok);
    return ok;
  }
  bool SetMask(uint32_t mask) override {
    const bool ok = port_->SetMask(mask);
    Line("SetMask(" + Hex(mask) + ")", ok);
    return ok;
  }
  bool SetTimeouts(const TCommTimeouts& t) override {
    const bool ok = port_->SetTimeouts(t);
    Line("SetTimeouts(" + std::to_string(t.ReadIntervalTimeout) + ", " +
             std::to_string(t.ReadTotalTimeoutMultiplier) + ", " +
             std::to_string(t.ReadTotalTimeoutConstant) + ")",
         ok);
    return ok;
  }
  TIoStart WaitEvent(uint32_t& mask) override {
    const TIoStart r = port_->WaitEvent(mask);
    Line("WaitEvent", r, " mask=" + Hex(mask));
    return r;
  }
  bool WaitEventResult(uint32_t& mask) override {
    const bool ok = port_->WaitEventResult(mask);
    Line("WaitEventResult", ok, " mask=" + Hex(mask));
    return ok;
  }
  bool ClearError(uint32_t& errors, uint32_t& inQueue) override {
    const bool ok = port_->ClearError(errors, inQueue);
    // Prints the caller's copies instead of asking the port again: error flags may be handed out
    // only once, as TTermiosRead::TakeErrors does.
    Line("ClearError", ok, " errors=" + Hex(errors) + " queued=" + std::to_string(inQueue));
    return ok;
  }
  bool Queued(uint32_t& inQueue) override {
    const bool ok = port_->Queued(inQueue);
    Line("Queued", ok, " queued=" + std::to_string(inQueue));
    return ok;
  }
  TIoStart Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
    const TIoStart r = port_->Read(buffer, count, got);
    // A pending read may show got=0 although bytes have already arrived: TTermiosRead::Start
    // reports a count only on completion. With 5 of 128 bytes there, the later ReadResult line
    // counts those 5 along with what followed.
    Line("Read(" + std::to_string(count) + ")", r, " got=" + std::to_string(got));
    return r;
  }
  bool ReadResult(uint32_t& got) override {
    const bool ok = port_->ReadResult(got);
    Line("ReadResult", ok, " got=" + std::to_string(got));
    return ok;
  }
  TIoStart Write(const uint8_t* buffer, uint32_t length, uint32_t& written) override {
    const TIoStart r = port_->Write(buffer, length, written);
    Line("Write(" + std::to_string(length) + ")", r, " written=" + std::to_string(written));
    return r;
  }
  TWriteWait WaitWrite(uint32_t timeoutMs) override {
    const TWriteWait r = port_->WaitWrite(timeoutMs);
    Line("WaitWrite(" + std::to_string(timeoutMs) + ")", r);
    return r;
  }
  bool WriteResult(uint32_t& written) override {
    const bool ok = port_->WriteResult(written);
    Line("WriteResult", ok, " written=" + std::to_string(written));
    return ok;
  }
  // Forwarded without a trace line.
  bool SendHeld() override { return port_->SendHeld(); }
  void EndWriteWaits() override {
    port_->EndWriteWaits();
    TraceLine(name_ + " EndWriteWaits");
  }
  void Pause(uint32_t ms) override {
    port_->Pause(ms);
    TraceLine(name_ + " Pause(" + std::to_string(ms) + ")");
  }
  void Close() override {
    // The line comes after the wrapped call, so it marks the end of the close, not its start.
    port_->Close();
    TraceLine(name_ + " Close");
  }

 private:
  static std::string Hex(uint32_t value) {
    char text[16];
    // Pads to at least four digits: 1 gives 0x0001. A full 32-bit value needs ten characters and
    // the terminator, which fits.
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
  }
  // "COM1 Read(128) -> failed: Input/output error (...) got=0"
  void Line(const std::string& call, const char* result, bool failed, const std::string& detail) {
    std::string line = name_ + " " + call + " -> " + result;
    // Pending and timeout are not failures, so they carry no error text, which could only be left
    // from an earlier call.
    if (failed)
      line += ": " + ComErrorText(ComLastError());
    TraceLine(line + detail);
  }
  void Line(const std::string& call, bool ok, const std::string& detail = {}) {
    Line(call, ok ? "ok" : "failed", !ok, detail);
  }
  void Line(const std::string& call, TIoStart r, const std::string& detail) {
    Line(call, Text(r), r == TIoStart::Failed, detail);
  }
  void Line(const std::string& call, TWriteWait r) {
    Line(call, Text(r), r == TWriteWait::Failed, {});
  }

  // Reads the settings back and names each one the driver did not take as asked (a UART
  // without mark parity, four data bits): the line then runs as the driver has it. Only
  // traced; the caller's error stays as SetState left it.
  void TraceNotTaken(const TDcb& asked) {
    // Saved because the read-back below can set an error of its own.
    const int error = ComLastError();
    TDcb back;
    if (port_->GetState(back)) {
      // Widening to uint32_t lets one loop compare members of different types. Asking for 4 data
      // bits and reading back 8 gives "bits=4, it has bits=8". Members not listed, such as
      // fOutxCtsFlow, are not compared.
      const struct {
        const char* name;
        uint32_t asked;
        uint32_t taken;
      } members[] = {
          {"baud", asked.BaudRate, back.BaudRate},
          {"bits", asked.ByteSize, back.ByteSize},
          {"parity", asked.Parity, back.Parity},
          {"stop", asked.StopBits, back.StopBits},
          {"xon", asked.fOutX, back.fOutX},
          {"xoff", asked.fInX, back.fInX},
          {"parity check", asked.fParity, back.fParity},
      };
      for (const auto& m : members) {
        if (m.asked != m.taken) {
          TraceLine(name_ + " SetState: the driver did not take " + m.name + "=" +
                    std::to_string(m.asked) + ", it has " + m.name + "=" + std::to_string(m.taken));
        }
      }
    }
    // Restored on both paths, whether or not the read-back worked.
    SetComLastError(error);
  }

  HCOM port_;
  std::string name_;
};

}  // namespace

bool TraceWanted() {
  const char* value = std::getenv("KELMORA_TRACE");
  // Only the exact text 1 turns tracing on; an unset variable, "true" or "01" leaves it off.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void TraceLine(const std::string& text) {
  // One write per line, so lines from the three threads do not interleave.
  const std::string line = "kelmora: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

HCOM TracedPort(HCOM port, const std::string& name) {
  // A null port stays null, so the caller's check for a failed open still works and the wrapper's
  // methods can use port_ unchecked.
  if (!port)
    return port;
  return std::make_shared<TTracedPort>(std::move(port), name);
}
