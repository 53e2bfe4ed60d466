// The command-file language: the keyword table, its slots and the limits of
// a line. The reader (cmd_file.cpp) decodes with it; executors name the slots
// they use through CmdKey.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cmdfile {

// One row of the keyword table, in table order: each row has one handler
// slot; the rows that store a number also have one value slot.
enum class CmdKey : int {
  VerticalMaster,       // "Vertical_Master:"
  VerticalSlave,        // "Vertical_Slave:"
  Slot,                 // "Slot:", "Card_Slot:"
  ToSlot,               // "To_Slot:", "To_Card_Slot:"
  Chip,                 // "Chip:", "Chip_Address:"
  ToChip,               // "To_Chip:", "To_Chip_Address:"
  ChipMask,             // "Chip_Mask:"
  Register,             // "Register:", "Register_Address:"
  ToRegister,           // "To_Register:", "To_Register_Address:"
  RegisterStart,        // "Register_Start:"
  RegisterCount,        // "Register_Count:"
  ReadRegister,         // "Read_Register:", "Read_Register_Address:"
  WriteValue,           // "Write_Value:"
  WriteVerify,          // "Write_Verify:"
  SourceMask,           // "Source_Mask:"
  ReceiverMask,         // "Receiver_Mask:"
  CBusMba,              // "CBus_MBA:"
  CBusCa,               // "CBus_CA:"
  CBusFa,               // "CBus_FA:"
  ToCBusFa,             // "To_CBus_FA:"
  ReadFa,               // "Read_FA:"
  Bit3Adaptor,          // "Bit3_Adaptor:"
  AddressSpace,         // "Address_Space:"
  DataSize,             // "Data_Size:"
  VmeAddress,           // "VME_Address:"
  ReadVme,              // "Read_VME:"
  SourceDescription,    // "Source_Description:" (text, appended)
  DownloadFile,         // "Download_File:" (text)
  TtChannel,            // "TT_Channel:"
  TtEtaSign,            // "TT_Eta_Sign:"
  TtEtaMagn,            // "TT_Eta_Magn:"
  TtPhi,                // "TT_Phi:"
  ToTtEtaMagn,          // "To_TT_Eta_Magn:"
  ToTtPhi,              // "To_TT_Phi:"
  DacValue,             // "Dac_Value:"
  LbnValue,             // "LBN_Value:"
  IgnoreBrisk,          // "Ignore_Brisk:"
  CallRegIo,            // "Call_Reg_IO:" (text into the target name)
  CallVmeIo,            // "Call_Vme_IO:"
  CallCbusIo,           // "Call_Cbus_IO:"
  CallDownloadFpga,     // "Call_Download_Fpga:"
  CallSelfMsg,          // "Call_Self_Msg:"
  CallTtInfo,           // "Call_TT_Info:"
  ZeltJornMsg,          // "Zelt_Jorn_Msg:", "Send_Msg_To_Self:"
};

inline constexpr int kHandlerSlots = 44;
inline constexpr int kValueSlots = 35;
// Rows "Vertical_Master:" to "Read_VME:" come before the first text row.
inline constexpr int kLeadingValueRows = 26;

// What a row stores.
enum class CmdKind { Number, Description, Download, Target };

struct KeywordEntry {
  const char* word;  // with its colon; matched without regard to case
  CmdKey key;
};

inline constexpr KeywordEntry kKeywordTable[] = {
    {"Vertical_Master:", CmdKey::VerticalMaster},
    {"Vertical_Slave:", CmdKey::VerticalSlave},
    {"Slot:", CmdKey::Slot},
    {"Card_Slot:", CmdKey::Slot},
    {"To_Slot:", CmdKey::ToSlot},
    {"To_Card_Slot:", CmdKey::ToSlot},
    {"Chip:", CmdKey::Chip},
    {"Chip_Address:", CmdKey::Chip},
    {"To_Chip:", CmdKey::ToChip},
    {"To_Chip_Address:", CmdKey::ToChip},
    {"Chip_Mask:", CmdKey::ChipMask},
    {"Register:", CmdKey::Register},
    {"Register_Address:", CmdKey::Register},
    {"To_Register:", CmdKey::ToRegister},
    {"To_Register_Address:", CmdKey::ToRegister},
    {"Register_Start:", CmdKey::RegisterStart},
    {"Register_Count:", CmdKey::RegisterCount},
    {"Read_Register:", CmdKey::ReadRegister},
    {"Read_Register_Address:", CmdKey::ReadRegister},
    {"Write_Value:", CmdKey::WriteValue},
    {"Write_Verify:", CmdKey::WriteVerify},
    {"Source_Mask:", CmdKey::SourceMask},
    {"Receiver_Mask:", CmdKey::ReceiverMask},
    {"CBus_MBA:", CmdKey::CBusMba},
    {"CBus_CA:", CmdKey::CBusCa},
    {"CBus_FA:", CmdKey::CBusFa},
    {"To_CBus_FA:", CmdKey::ToCBusFa},
    {"Read_FA:", CmdKey::ReadFa},
    {"Bit3_Adaptor:", CmdKey::Bit3Adaptor},
    {"Address_Space:", CmdKey::AddressSpace},
    {"Data_Size:", CmdKey::DataSize},
    {"VME_Address:", CmdKey::VmeAddress},
    {"Read_VME:", CmdKey::ReadVme},
    {"Source_Description:", CmdKey::SourceDescription},
    {"Download_File:", CmdKey::DownloadFile},
    {"TT_Channel:", CmdKey::TtChannel},
    {"TT_Eta_Sign:", CmdKey::TtEtaSign},
    {"TT_Eta_Magn:", CmdKey::TtEtaMagn},
    {"TT_Phi:", CmdKey::TtPhi},
    {"To_TT_Eta_Magn:", CmdKey::ToTtEtaMagn},
    {"To_TT_Phi:", CmdKey::ToTtPhi},
    {"Dac_Value:", CmdKey::DacValue},
    {"LBN_Value:", CmdKey::LbnValue},
    {"Ignore_Brisk:", CmdKey::IgnoreBrisk},
    {"Call_Reg_IO:", CmdKey::CallRegIo},
    {"Call_Vme_IO:", CmdKey::CallVmeIo},
    {"Call_Cbus_IO:", CmdKey::CallCbusIo},
    {"Call_Download_Fpga:", CmdKey::CallDownloadFpga},
    {"Call_Self_Msg:", CmdKey::CallSelfMsg},
    {"Call_TT_Info:", CmdKey::CallTtInfo},
    {"Zelt_Jorn_Msg:", CmdKey::ZeltJornMsg},
    {"Send_Msg_To_Self:", CmdKey::ZeltJornMsg},
};

// Keywords the reader acts on itself.
inline constexpr const char kIncludeFile[] = "Include_File:";
inline constexpr const char kCallFile[] = "Call_File:";
inline constexpr const char kMilliSecondSleep[] = "MilliSecond_Sleep:";

// Lexical marks.
inline constexpr char kCommentMark = '!';
inline constexpr char kSymbolMark = '$';
inline constexpr char kDefineMark = '=';
inline constexpr char kQuote = '"';

// A line holds at most 130 characters before its line end; the reader takes
// up to 132 characters at a time so that a longer line is seen as such.
inline constexpr int kLineMax = 130;
inline constexpr int kLineRead = 132;
inline constexpr std::size_t kDownloadFileMax = 132;

// Files read inside one another ("Include_File:", "Call_File:"), the first
// file counted: a file that includes or calls itself stops at this depth.
inline constexpr int kMaxFileNesting = 16;

// The kind of a row.
constexpr CmdKind KindOf(CmdKey key) {
  switch (key) {
    case CmdKey::SourceDescription: return CmdKind::Description;
    case CmdKey::DownloadFile: return CmdKind::Download;
    default: break;
  }
  return static_cast<int>(key) >= static_cast<int>(CmdKey::CallRegIo) ? CmdKind::Target
                                                                       : CmdKind::Number;
}

// Value slot of a number row (0..34); -1 for the text rows.
constexpr int ValueSlotOf(CmdKey key) {
  const int row = static_cast<int>(key);
  if (row < kLeadingValueRows) return row;
  if (KindOf(key) != CmdKind::Number) return -1;
  return row - 2;  // after the two text rows "Source_Description:", "Download_File:"
}

constexpr int HandlerSlotOf(CmdKey key) { return static_cast<int>(key); }

static_assert(ValueSlotOf(CmdKey::IgnoreBrisk) == kValueSlots - 1);
static_assert(HandlerSlotOf(CmdKey::ZeltJornMsg) == kHandlerSlots - 1);

}  // namespace cmdfile
