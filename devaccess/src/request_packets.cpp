// Command and configuration-variable packets, field by field on the codec's writer and reader.
#include "devaccess/request_packets.h"

#include <cstring>

#include "devaccess/packet_codec.h"

// Lays out command and variable records on the wire and reads them back. Each builder and its
// parser walk the same fields in the same order, so a change to one needs the same change in the
// other and in the device. The parsers fill the record even when the tag check fails, so their
// result must be tested before the fields are used.
int32_t BuildCommandRequest(const CommandTextRecord* record, uint8_t* out) {
  if (record == nullptr || out == nullptr) return -1;
  PacketWriter w;
  BeginPacket(w, out, kCommandTextKind);
  PutBe32(w, record->id);
  PutBe32(w, record->sequence);
  PutByte(w, record->flag);
  PutBe32(w, record->length);
  PutBytes(w, record->text, sizeof record->text);
  return FinishPacket(w);
}

// Unlike the builder, this needs a non-null record, which it clears before reading.
int32_t ParseCommandReply(CommandTextRecord* record, const uint8_t* packet, int32_t length) {
  *record = CommandTextRecord{};
  PacketReader r;
  VerifyPacket(r, packet, length);
  GetByte(r, record->kind);
  GetBe32(r, record->id);
  GetBe32(r, record->sequence);
  GetByte(r, record->flag);
  GetBe32(r, record->length);
  GetBytes(r, record->text, sizeof record->text);
  return r.status;
}

int32_t BuildVariableRequest(const ConfigVariableRecord* record, uint8_t* out) {
  if (record == nullptr || out == nullptr) return -1;
  PacketWriter w;
  BeginPacket(w, out, kConfigVariableKind);
  PutBe32(w, record->id);
  PutByte(w, record->reserved);
  PutByte(w, record->status);
  // No length field goes with this text, so its end must be marked inside the array;
  // ExchangeVariable sets the last byte to zero for that.
  PutBytes(w, record->text, sizeof record->text);
  return FinishPacket(w);
}

int32_t ParseVariableReply(ConfigVariableRecord* record, const uint8_t* packet, int32_t length) {
  *record = ConfigVariableRecord{};
  PacketReader r;
  VerifyPacket(r, packet, length);
  GetByte(r, record->kind);
  GetBe32(r, record->id);
  GetByte(r, record->reserved);
  GetByte(r, record->status);
  GetBytes(r, record->text, sizeof record->text);
  return r.status;
}
