-- teq.lua: a Wireshark dissector for TEQ, the Tavo station's message library on TCP.
--
-- Every TEQ message is a 32-byte header of eight big-endian 32-bit words (magic, priority,
-- id, header size, body length, number, reply number, magic again) followed by the body,
-- as teq/wire_format.h lays it out. Shown by name: the header fields, the Conn_Info_Msg
-- handshake (pid, four text lengths, library version, name, version, executable) and the
-- text of a String_Message. Messages split across TCP segments are reassembled; several
-- messages in one segment are each shown.
--
-- Ports: 52160 (level-1 trigger control), 52165 (run control), 52166 (remote console);
-- the preference teq.ports changes them (a station run with TAVO_PORT_OFFSET).
--
--   tshark -X lua_script:teq.lua -r capture.pcap -Y teq
--   tshark -X lua_script:teq.lua -r capture.pcap -T fields -e teq.id -e teq.text
--
-- Filter fields: teq.magic, teq.priority, teq.id, teq.header_size, teq.length,
-- teq.number, teq.reply_number, teq.magic_again, teq.text, teq.body, teq.info.pid,
-- teq.info.lib_version_length, teq.info.name_length, teq.info.version_length,
-- teq.info.exe_length, teq.info.lib_version, teq.info.name, teq.info.version,
-- teq.info.exe.

local teq = Proto("teq", "TEQ message library")

-- The wire format, as teq/wire_format.h and teq/general.h fix it, and the station's ports
-- (net/ports.h): teq_dissector_tests checks that these values are the ones written there.
local HEADER_SIZE = 32
local HEADER_MAGIC = 0x1000E823
local MAX_PRIORITY = 3
local MAX_BODY_LENGTH = 16777216  -- 16 MiB
local OFFSET = {  -- header words
  magic = 0, priority = 4, id = 8, header_size = 12, length = 16,
  number = 20, reply_number = 24, magic_again = 28,
}
local INFO = { pid = 0, lengths = 4, texts = 20 }  -- Conn_Info_Msg body
local ID = {
  OPAQUE_MESSAGE = 1, STRING_MESSAGE = 2, CONN_START = 10, CONN_STOP = 11,
  CONN_BROKEN = 21, CONN_RECONNECTED = 22, CONN_INFO = 30,
}
local PORT = { level1 = 52160, zelt = 52165, remote_console = 52166 }

local DEFAULT_PORTS = PORT.level1 .. "," .. PORT.zelt .. "," .. PORT.remote_console

local priority_names = {
  [0] = "PRIORITY_DEFAULT", [1] = "PRIORITY_LOW", [2] = "PRIORITY_MEDIUM", [3] = "PRIORITY_HIGH",
}
local id_names = {
  [ID.OPAQUE_MESSAGE] = "Opaque_Message",
  [ID.STRING_MESSAGE] = "String_Message",
  [ID.CONN_START] = "Conn_Start_Msg",
  [ID.CONN_STOP] = "Conn_Stop_Msg",
  [ID.CONN_BROKEN] = "Conn_Broken_Msg",
  [ID.CONN_RECONNECTED] = "Conn_Reconnected_Msg",
  [ID.CONN_INFO] = "Conn_Info_Msg",
}

local f = {
  magic = ProtoField.uint32("teq.magic", "Magic", base.HEX),
  priority = ProtoField.uint32("teq.priority", "Priority", base.DEC, priority_names),
  id = ProtoField.int32("teq.id", "Message id", base.DEC, id_names),
  header_size = ProtoField.uint32("teq.header_size", "Header size", base.DEC),
  length = ProtoField.uint32("teq.length", "Body length", base.DEC),
  number = ProtoField.uint32("teq.number", "Number (the sender's no)", base.DEC),
  reply_number = ProtoField.uint32("teq.reply_number", "Reply number (answers that no)", base.DEC),
  magic_again = ProtoField.uint32("teq.magic_again", "Magic again", base.HEX),
  text = ProtoField.string("teq.text", "Text"),
  body = ProtoField.bytes("teq.body", "Body"),
  info_pid = ProtoField.int32("teq.info.pid", "PID", base.DEC),
  info_lib_version_length = ProtoField.uint32("teq.info.lib_version_length", "Library version length", base.DEC),
  info_name_length = ProtoField.uint32("teq.info.name_length", "Name length", base.DEC),
  info_version_length = ProtoField.uint32("teq.info.version_length", "Version length", base.DEC),
  info_exe_length = ProtoField.uint32("teq.info.exe_length", "Executable length", base.DEC),
  info_lib_version = ProtoField.string("teq.info.lib_version", "Library version"),
  info_name = ProtoField.string("teq.info.name", "Name"),
  info_version = ProtoField.string("teq.info.version", "Version"),
  info_exe = ProtoField.string("teq.info.exe", "Executable"),
}
teq.fields = {
  f.magic, f.priority, f.id, f.header_size, f.length, f.number, f.reply_number, f.magic_again,
  f.text, f.body, f.info_pid, f.info_lib_version_length, f.info_name_length,
  f.info_version_length, f.info_exe_length, f.info_lib_version, f.info_name, f.info_version,
  f.info_exe,
}

local e = {
  bad_magic = ProtoExpert.new("teq.bad_magic", "Not a TEQ header (wrong magic): the stream has lost its framing",
                              expert.group.MALFORMED, expert.severity.ERROR),
  too_long = ProtoExpert.new("teq.too_long", "Body length above the receiver's limit: a bad header",
                             expert.group.MALFORMED, expert.severity.ERROR),
  header_size = ProtoExpert.new("teq.header_size.wrong", "Header size is not 32 (the receiver traces \"Header is wrong\" and accepts it)",
                                expert.group.PROTOCOL, expert.severity.WARN),
  priority = ProtoExpert.new("teq.priority.clamped", "Priority above 3: the receiver takes it as 3",
                             expert.group.PROTOCOL, expert.severity.WARN),
  no_nul = ProtoExpert.new("teq.text.no_nul", "String_Message body without its terminating NUL",
                           expert.group.MALFORMED, expert.severity.WARN),
  bad_info = ProtoExpert.new("teq.info.malformed", "Conn_Info_Msg body whose lengths or terminators do not fit",
                             expert.group.MALFORMED, expert.severity.ERROR),
  truncated = ProtoExpert.new("teq.truncated", "Message cut short (capture ends, or reassembly is off)",
                              expert.group.MALFORMED, expert.severity.WARN),
}
teq.experts = { e.bad_magic, e.too_long, e.header_size, e.priority, e.no_nul, e.bad_info, e.truncated }

teq.prefs.ports = Pref.range("TCP ports", DEFAULT_PORTS,
  "TCP ports of TEQ connections: the station's three by default; add the offset for a station run with TAVO_PORT_OFFSET",
  65535)

-- The position of the first NUL byte of range, or nil.
local function find_nul(range)
  local bytes = range:bytes()
  for i = 0, bytes:len() - 1 do
    if bytes:get_index(i) == 0 then return i end
  end
  return nil
end

-- "name" for a known id, else "id N".
local function message_name(id)
  return id_names[id] or ("id " .. id)
end

local function add_string_body(body, tree, summary)
  local nul = find_nul(body)
  local text_length = nul or body:len()
  local text = text_length > 0 and body:range(0, text_length):string(ENC_UTF_8) or ""
  local item = tree:add(f.text, body, text)
  if not nul then item:add_proto_expert_info(e.no_nul) end
  summary[#summary + 1] = '"' .. text .. '"'
end

-- The Conn_Info_Msg body: five words, then four texts each with its NUL. Read as the
-- library reads it: each text must fit the body and end in a NUL exactly where its
-- declared length says.
local function add_info_body(body, tree, summary)
  if body:len() < INFO.texts then
    tree:add_proto_expert_info(e.bad_info)
    return
  end
  tree:add(f.info_pid, body(INFO.pid, 4))
  local length_fields = { f.info_lib_version_length, f.info_name_length, f.info_version_length, f.info_exe_length }
  local text_fields = { f.info_lib_version, f.info_name, f.info_version, f.info_exe }
  local lengths = {}
  for i = 1, 4 do
    local range = body(INFO.lengths + 4 * (i - 1), 4)
    tree:add(length_fields[i], range)
    lengths[i] = range:uint()
  end
  local texts = {}
  local at = INFO.texts
  for i = 1, 4 do
    local declared = lengths[i]
    if at >= body:len() or declared >= body:len() - at or body(at + declared, 1):uint() ~= 0 then
      tree:add_proto_expert_info(e.bad_info)
      return
    end
    local text = declared > 0 and body(at, declared):string(ENC_UTF_8) or ""
    if declared > 0 and find_nul(body(at, declared)) then
      tree:add_proto_expert_info(e.bad_info)
      return
    end
    tree:add(text_fields[i], body(at, declared + 1), text)
    texts[i] = text
    at = at + declared + 1
  end
  summary[#summary + 1] = string.format('pid=%d name="%s" version="%s" exe="%s" lib="%s"',
                                        body(INFO.pid, 4):int(), texts[2], texts[3], texts[4], texts[1])
end

-- One whole message (or, when reassembly is off, what there is of it) at the start of msg;
-- header_only: a bad header, whose body the receiver never reads. Returns the text for the
-- Info column.
local function dissect_message(msg, tree, header_only)
  local id = msg(OFFSET.id, 4):int()
  local length = msg(OFFSET.length, 4):uint()
  local number = msg(OFFSET.number, 4):uint()
  local reply_number = msg(OFFSET.reply_number, 4):uint()
  local name = message_name(id)

  local item = tree:add(teq, msg(), "TEQ " .. name)
  local header = item:add(msg(0, HEADER_SIZE), "Header")
  header:add(f.magic, msg(OFFSET.magic, 4))
  local priority_item = header:add(f.priority, msg(OFFSET.priority, 4))
  if msg(OFFSET.priority, 4):uint() > MAX_PRIORITY then priority_item:add_proto_expert_info(e.priority) end
  header:add(f.id, msg(OFFSET.id, 4))
  local size_item = header:add(f.header_size, msg(OFFSET.header_size, 4))
  if msg(OFFSET.header_size, 4):uint() ~= HEADER_SIZE then size_item:add_proto_expert_info(e.header_size) end
  header:add(f.length, msg(OFFSET.length, 4))
  header:add(f.number, msg(OFFSET.number, 4))
  header:add(f.reply_number, msg(OFFSET.reply_number, 4))
  header:add(f.magic_again, msg(OFFSET.magic_again, 4))

  local summary = { name, "no=" .. number }
  if reply_number ~= 0 then summary[#summary + 1] = "reply_no=" .. reply_number end
  local present = msg:len() - HEADER_SIZE
  if present < length and not header_only then item:add_proto_expert_info(e.truncated) end
  if present > 0 and length > 0 then
    local body = msg(HEADER_SIZE, math.min(present, length))
    if id == ID.STRING_MESSAGE then
      add_string_body(body, item, summary)
    elseif id == ID.CONN_INFO then
      add_info_body(body, item, summary)
    else
      item:add(f.body, body)
    end
  end
  return table.concat(summary, " ")
end

function teq.dissector(tvb, pinfo, tree)
  local total = tvb:len()
  local offset = 0
  local infos = {}
  local function show()
    if #infos == 0 then return end
    pinfo.cols.protocol = "TEQ"
    pinfo.cols.info = table.concat(infos, ", ")
  end

  while offset < total do
    local left = total - offset
    -- A header not yet whole: ask TCP for more before reading it.
    if left < HEADER_SIZE and pinfo.can_desegment > 0 then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      show()
      return total
    end
    if left < 4 or tvb(offset + OFFSET.magic, 4):uint() ~= HEADER_MAGIC then
      local item = tree:add(teq, tvb(offset), "TEQ: no message header here")
      item:add_proto_expert_info(e.bad_magic)
      infos[#infos + 1] = "not a TEQ header (framing lost)"
      show()
      return total
    end
    if left < HEADER_SIZE then
      local item = tree:add(teq, tvb(offset), "TEQ: header cut short")
      item:add_proto_expert_info(e.truncated)
      show()
      return total
    end
    local length = tvb(offset + OFFSET.length, 4):uint()
    if length > MAX_BODY_LENGTH then
      local item = tree:add(teq, tvb(offset), "TEQ: bad header")
      item:add_proto_expert_info(e.too_long)
      dissect_message(tvb(offset, HEADER_SIZE):tvb(), item, true)
      infos[#infos + 1] = "bad header (length " .. length .. ")"
      show()
      return total
    end
    local size = HEADER_SIZE + length
    if left < size and pinfo.can_desegment > 0 then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = size - left
      show()
      return total
    end
    local take = math.min(size, left)
    infos[#infos + 1] = dissect_message(tvb(offset, take):tvb(), tree)
    offset = offset + take
  end
  show()
  return offset
end

-- The ports of the preference, registered in place of the previous ones.
local registered_ports = nil
local function register_ports()
  local tcp_port = DissectorTable.get("tcp.port")
  if registered_ports ~= nil then tcp_port:remove(registered_ports, teq) end
  registered_ports = teq.prefs.ports
  tcp_port:add(registered_ports, teq)
end

function teq.prefs_changed()
  if registered_ports ~= teq.prefs.ports then register_ports() end
end

register_ports()
