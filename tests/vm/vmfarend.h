// The far end of a line in the rig: what the device on the other side does. For the 16550 and
// the FTDI adapter it is a socket on the host, driven by requests on the console; for the USB
// CDC-ACM line it is the gadget's /dev/ttyGS0 in this machine, driven here.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vmkit.h"

class TFarEnd {
 public:
  virtual ~TFarEnd() = default;
  // From now on, what the far end receives belongs to `label` (one trial).
  virtual void Tap(const std::string& label) = 0;
  // The far end sends without pause (never a 0xFF) until Flood(false).
  virtual void Flood(bool on) = 0;
  virtual void Send(const TBytes& bytes) = 0;
  virtual void Break() = 0;
  virtual bool CanBreak() const = 0;
  // Prints what reached the far end under `label` ("FAR label hex") where this machine holds
  // the far end; the host keeps its own far ends' bytes itself.
  virtual void Report(const std::string& label) { (void)label; }
  // The far end stops reading until Resume, or until `afterMs` from the call to ResumeAfter.
  virtual bool CanStall() const { return false; }
  virtual void Stall() {}
  virtual void ResumeAfter(int afterMs) { (void)afterMs; }
  // The device is pulled out and plugged in again.
  virtual bool CanUnplug() const { return false; }
  virtual void Unplug() {}
  virtual void Replug() {}
};

// A far end on the host: "s1" (the 16550's telnet socket) or "usb" (the FTDI adapter's socket).
class THostFarEnd : public TFarEnd {
 public:
  THostFarEnd(std::string line, bool breaks, bool unplug);
  ~THostFarEnd() override;
  void Tap(const std::string& label) override;
  void Flood(bool on) override;
  void Send(const TBytes& bytes) override;
  void Break() override;
  bool CanBreak() const override { return breaks_; }
  bool CanUnplug() const override { return unplug_; }
  void Unplug() override;
  void Replug() override;

 private:
  std::string line_;
  bool breaks_;
  bool unplug_;
};

// The USB gadget's serial port, the far end of /dev/ttyACM0 through dummy_hcd: read by a thread
// of its own (which a stall pauses), written here; a break is tcsendbreak on it; an unplug
// takes the gadget's module out.
class TGadgetFarEnd : public TFarEnd {
 public:
  explicit TGadgetFarEnd(std::string path);
  ~TGadgetFarEnd() override;
  bool Ready() const { return fd_ >= 0; }
  void Tap(const std::string& label) override;
  void Flood(bool on) override { flood_ = on; }
  void Send(const TBytes& bytes) override;
  void Break() override;
  bool CanBreak() const override { return true; }
  void Report(const std::string& label) override;
  bool CanStall() const override { return true; }
  void Stall() override;
  void ResumeAfter(int afterMs) override;
  bool CanUnplug() const override { return true; }
  void Unplug() override;
  void Replug() override;

 private:
  void Open();
  void ReadLoop();
  void FloodLoop();
  bool Stalled();

  std::string path_;
  std::atomic<int> fd_{-1};
  std::mutex fdMutex_;  // held while the descriptor is used or replaced after a hang-up
  std::mutex mutex_;    // guards got_, label_ and lastByte_
  std::map<std::string, TBytes> got_;
  std::string label_;
  TClockPoint lastByte_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> flood_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> unplugged_{false};    // the port stays closed until Replug
  std::atomic<long long> resumeAtMs_{0};  // steady-clock ms; 0: stalled until ResumeAfter
  std::thread reader_;
  std::thread flooder_;
};
