// What the simulated bus sees of a USB device function: its default control
// pipe and its bus state. A device model (for example the simulated Selkie)
// implements it; the bus owns the timing, the URBs and the IRPs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace usbsim {

enum class Speed { Full, High };

struct Setup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool In() const { return (bmRequestType & 0x80) != 0; }
    uint8_t Type() const { return (bmRequestType >> 5) & 3; }   // 0 standard, 1 class, 2 vendor
    uint8_t Recipient() const { return bmRequestType & 0x1F; }  // 0 device, 1 interface, 2 endpoint
};

// How the device ended a control transfer.
enum class Handshake {
    Ack,               // completed; for IN, `length` bytes were returned
    Stall,             // request error
    NoResponse,        // the device NAKs for ever: the transfer stays pending until cancelled
    TransactionError,  // garbled on the wire (CRC, bit stuffing): nothing usable arrived
};

struct Reply {
    Handshake handshake = Handshake::Ack;
    uint32_t length = 0;  // bytes of the data stage that moved

    static Reply Ack(uint32_t n = 0) { return {Handshake::Ack, n}; }
    static Reply Stall() { return {Handshake::Stall, 0}; }
};

class Device {
public:
    // One control transfer on the default pipe. For IN requests the device
    // writes at most setup.wLength bytes to data; for OUT requests data holds
    // setup.wLength bytes. Runs at dispatch level in the bus's frame DPC.
    virtual Reply Control(const Setup& setup, uint8_t* data) = 0;
    // Port reset: the device returns to its default state and learns the
    // speed at which the hub enumerated it.
    virtual void BusReset(Speed speed) = 0;
    // One isochronous packet of (micro)frame `microframe` of bus frame `frame`
    // (microframe 0 at full speed), in the frame DPC at dispatch level. IN: the
    // device writes at most `room` bytes and answers Ack(n), or a transaction
    // error for a packet garbled on the wire. OUT: `data` holds `length` bytes.
    // A device without isochronous endpoints garbles everything.
    virtual Reply IsochIn(uint8_t endpoint, uint32_t frame, uint32_t microframe, uint8_t* data, uint32_t room) {
        return {Handshake::TransactionError, 0};
    }
    virtual Reply IsochOut(uint8_t endpoint, uint32_t frame, uint32_t microframe, const uint8_t* data,
                           uint32_t length) {
        return {Handshake::TransactionError, 0};
    }
    // The data stage of one bulk or interrupt transfer in bus frame `frame`,
    // in the frame DPC at dispatch level. IN: the device writes at most `room`
    // bytes and answers Ack(n); NoResponse (NAK) when it has nothing to send,
    // and the transfer waits until the device calls BulkReady for the
    // endpoint. OUT: `data` holds `length` bytes; Ack(n) takes n of them,
    // NoResponse leaves the transfer waiting the same way. Stall and
    // TransactionError end the transfer. A device without bulk endpoints stalls.
    virtual Reply BulkIn(uint8_t endpoint, uint32_t frame, uint8_t* data, uint32_t room) { return Reply::Stall(); }
    virtual Reply BulkOut(uint8_t endpoint, uint32_t frame, const uint8_t* data, uint32_t length) {
        return Reply::Stall();
    }

    // Set by the bus the device is plugged into (cleared when it leaves).
    void SetBulkReadyHandler(std::function<void(uint8_t endpoint)> handler) { m_BulkReady = std::move(handler); }

protected:
    ~Device() = default;
    // The endpoint has something to say again: the bus asks it for its
    // waiting transfers in the next frame. Any thread.
    void BulkReady(uint8_t endpoint) {
        if (m_BulkReady)
            m_BulkReady(endpoint);
    }

private:
    std::function<void(uint8_t endpoint)> m_BulkReady;
};

// Text of a setup packet for logs and test failures, e.g. "22 01 0100 0001 3".
std::string Describe(const Setup& setup);

}  // namespace usbsim
