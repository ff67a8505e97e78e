#pragma once

#include "conference/Codes.h"
#include "conference/SessionId.h"
#include "conference/SessionRecords.h"

/// What a session tells its owner. The order of the operations is a binary contract.
///
/// Every call comes on the session's callback thread, a framework task thread, with no lock of the
/// session held. Pointers are valid during the call only. A join, and each re-join, goes:
///
///     OnSessionStatus(MCC_DONE), OnSessionStatus(MCS_BEGIN), GetUserInfo, OnMCSInfo, OnClientPubAddrInfo,
///     OnMcsEncryptInfo, OnSessionJoin, OnChannelChanged, OnRosterChanged (everybody else, if anybody)
///     and, once the media path is chosen: OnNotifyDataTransptType, OnDataConnInfo, OnSessionStatus(DATA_READY)
///
/// A lost server gives OnSessionLeave(MM_ERROR_SESSION_NETWORK) and OnSessionStatus(FAILOVER); every
/// attempt that fails gives OnSessionJoin with MM_ERROR_SESSION_NETWORK, the last with MM_ERROR_SESSION_FAILED.
class IMmClientSessionSink {
public:
    /// Asks for the join data in an array made with `new[]`, which the session frees. Left null, the
    /// user information given to the join is used.
    virtual int GetUserInfo(unsigned char*& data, unsigned int& length) = 0;
    /// `result` is an MM_SESSION_RESULT, `error` an MM_SESSION_ERROR.
    virtual void OnSessionJoin(int result, int error, CMmSID session, CMmSID user) = 0;
    /// The session ended without `LeaveSession`: `reason` 0 when the server dismissed the user.
    virtual void OnSessionLeave(int reason, int error, CMmSID session) = 0;
    /// `change` is an MM_SESSION_CHANGE_TYPE. The own user is never among the entries.
    virtual void OnRosterChanged(unsigned char change, const CMmRosterInfo* entries, unsigned int count) = 0;
    virtual void OnChannelJoinConfirm(int result, CMmSID channel) = 0;
    virtual void OnChannelLeaveNotify(int reason, CMmSID channel) = 0;
    virtual void OnChannelChanged(unsigned char change, CMmSID session, CMmChannelInfo* channels,
                                  unsigned int count) = 0;
    virtual void OnChannelSubscribe(CMmSID channel, int subscribed) = 0;
    /// One control message, type byte first.
    virtual void OnReceiveCommand(CMmSID session, unsigned int length, unsigned char* bytes) = 0;
    virtual void OnReceiveData(CMmSID, unsigned char, unsigned char, unsigned short, unsigned int, unsigned char*) = 0;
    virtual void OnReceiveVideoData(CMmSID, CMmSID, unsigned char, unsigned char, unsigned short, unsigned int,
                                    unsigned char*, unsigned int)
    {}
    virtual void OnReceiveRTCPData(CMmSID session, unsigned char, unsigned short, unsigned char*) = 0;
    /// `status` is an MM_SESSION_STATUS.
    virtual void OnSessionStatus(CMmSID session, unsigned int status) = 0;
    virtual void OnIndicateRR(unsigned int) = 0;
    virtual void OnMcsEncryptInfo(MmSessionEncryptInfoEx* /*info*/) {}
    virtual void OnPerfRept(const StPerfRept*) {}
    virtual void OnBandwidthAdjust(StRecvStatus*) {}
    virtual void OnSendData() {}
    virtual void OnDataPathSwitched(unsigned char) {}
    /// `connectType` is an MM_CONNECT_TYPE.
    virtual void OnNotifyDataTransptType(unsigned char /*connectType*/, bool /*goProxy*/, bool) {}
    virtual void OnNotifyDataTransptConnected(unsigned int, bool) {}
    /// UDP stopped getting through; OnNotifyDataTransptType and OnDataConnInfo follow for TCP.
    virtual void OnNotifyDataTransptReconnect() {}
    virtual void OnMCSInfo(MmMCSInfo* /*info*/) {}
    virtual void OnDownLinkStatus(unsigned int, unsigned int) {}
    /// About once a second while joined.
    virtual void OnUplinkNetFeedBack(const UpLinkNetFeedBackInfo& /*info*/) {}
    virtual void OnRebuildResult(CMmSID, int) {}
    /// About once a second while joined.
    virtual void OnDownlinkStatusRept(const MmDownLinkNetStatusForSvc& /*status*/, unsigned char, unsigned int) {}
    virtual void OnDownLinkStatusEx(unsigned int /*rtt*/, unsigned int /*lossRate*/, unsigned int) {}
    virtual void OnSendDataNew(unsigned int) {}
    virtual void OnSendDataQOR(unsigned int) {}
    virtual void OnDataConnInfo(const MmStConnInfo& /*info*/, unsigned int) {}
    virtual void OnSDPAnswer(const char* /*sdp*/) {}
    virtual void OnReceiveRTCPData(unsigned short /*length*/, unsigned char* /*bytes*/, unsigned char) {}
    virtual void OnReceiveRTPData(unsigned short /*length*/, unsigned char* /*bytes*/, unsigned char) {}
    /// The server's certificate in PEM form, for every connection, before anything is sent on it.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): sinks override it with the certificate taken by value.
    virtual void OnSecurityCertification(int /*trusted*/, CCmString /*certificate*/) {}
    virtual void OnClientPubAddrInfo(MmSessionClientPubAddrInfo* /*info*/) {}

protected:
    ~IMmClientSessionSink() = default;
};
