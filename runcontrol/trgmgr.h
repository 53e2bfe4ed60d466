// The trigger-manager operations of run control: ignore Brisk, include Brisk.
//
// Each class of the chain adds to the one before it: TrgMgrOperations does
// nothing, TrgMgrStatusReport reports what was set, TrgMgrDoneReport adds
// "<Done>". The operations keep no state; Brisk is not remembered as ignored
// or included. Not thread safe: called on the thread that handles commands.
#pragma once

class ZeltCommand;

class TrgMgrOperations {
 public:
  virtual ~TrgMgrOperations() = default;
  // Sets Brisk ignored; extends command's reply when command is given.
  // 0 when done.
  virtual int TrgMgrIgnoreBrisk(ZeltCommand* command);
  // Sets Brisk included; extends command's reply when command is given.
  // 0 when done.
  virtual int TrgMgrIncludeBrisk(ZeltCommand* command);
};

class TrgMgrStatusReport : public TrgMgrOperations {
 public:
  // Writes "<TrgMgr Set Ignore Brisk>" as a status line and appends it to
  // the reply. 0.
  int TrgMgrIgnoreBrisk(ZeltCommand* command) override;
  // Writes "<TrgMgr Set Include Brisk>" as a status line and appends it to
  // the reply. 0.
  int TrgMgrIncludeBrisk(ZeltCommand* command) override;
};

class TrgMgrDoneReport : public TrgMgrStatusReport {
 public:
  // The status report, then "<Done>" appended to the reply and written as an
  // ordinary line. 0.
  int TrgMgrIgnoreBrisk(ZeltCommand* command) override;
  int TrgMgrIncludeBrisk(ZeltCommand* command) override;
};
