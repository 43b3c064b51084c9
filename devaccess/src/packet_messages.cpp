// The packets of pairing and firmware load: pairing request and reply, firmware write and its
// acknowledgement.
#include <cstring>

#include "devaccess/packet_codec.h"

// Turns pairing and firmware records into tagged packets and incoming packets back into records,
// one field at a time in wire order. The builders tag with the program's key, so it has to be set
// beforehand, and they return the packet length or -1; out needs room for kPacketCapacity bytes.
// The parsers clear their record first and return the reader's status.
int32_t BuildPairingRequest(const PairingRequest& request, uint8_t* out) {
  PacketWriter w;
  BeginPacket(w, out, kPairingRequestKind);
  PutByte(w, request.version);
  PutBytes(w, request.challenge, sizeof request.challenge);
  return FinishPacket(w);
}

int32_t ParsePairingReply(PairingReply& reply, const uint8_t* packet, int32_t length) {
  reply = PairingReply{};
  PacketReader r;
  // OpenPacket tests the length only, so kPacketGood here says nothing about the tag, unlike in
  // ParseWriteAck.
  OpenPacket(r, packet, length);
  GetByte(r, reply.kind);
  GetByte(r, reply.reserved1);
  GetByte(r, reply.status);
  GetBytes(r, reply.challengeEcho, sizeof reply.challengeEcho);
  GetBytes(r, reply.maskedKey, sizeof reply.maskedKey);
  GetByte(r, reply.reserved2);
  GetByte(r, reply.flags);
  GetBytes(r, reply.firmwareVersion, sizeof reply.firmwareVersion);
  GetBytes(r, reply.serialNumber1, sizeof reply.serialNumber1);
  GetBytes(r, reply.serialNumber2, sizeof reply.serialNumber2);
  GetBytes(r, reply.macAddress, sizeof reply.macAddress);
  return r.status;
}

int32_t BuildFirmwareWrite(const FirmwareWriteRecord& record, uint8_t* out) {
  PacketWriter w;
  BeginPacket(w, out, kFirmwareWriteKind);
  PutBe32(w, record.sequence);
  PutByte(w, record.operation);
  PutByte(w, record.mode);
  PutBe32(w, record.offset);
  PutBe16(w, record.length);
  // The whole array is sent whatever record.length says, so the receiver needs that field to find
  // the used bytes.
  PutBytes(w, record.data, sizeof record.data);
  return FinishPacket(w);
}

int32_t ParseWriteAck(WriteAckRecord& record, const uint8_t* packet, int32_t length) {
  record = WriteAckRecord{};
  PacketReader r;
  VerifyPacket(r, packet, length);
  // Read whatever the check said: the caller tests the result before it trusts the fields.
  GetByte(r, record.kind);
  GetBe32(r, record.sequence);
  GetBe32(r, record.status);
  return r.status;
}
