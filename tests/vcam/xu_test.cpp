// The virtual camera's extension unit: the topology, the node that answers the
// unit's property set, the control length and the three probe exchanges as
// the parameters set them up, and the focus that blurs the pattern.
#define MVFX_DEFINE_GUIDS
#include "vcam_fixture.h"

namespace mvfx::vcamtest {
namespace {

// One node property: the KSP_NODE header as input, the data as output.
struct XuCall {
  // The Win32 code that pfnIoControl itself returns; the tests compare it directly and never go
  // through GetLastError.
  DWORD dwResult;
  // Starts at zero; a size query (no data buffer) gets the length the control needs here.
  DWORD cbReturned;
};

// Calls the driver's pfnIoControl straight from the module's table. A null pData with cbData 0
// makes the call a size query.
XuCall Xu(Device& dev, DWORD dwNode, DWORD dwId, DWORD dwFlags, BYTE* pData, DWORD cbData) {
  KSP_NODE node{};
  node.Property.Set = KSPROPSETID_CameraXu;
  node.Property.Id = dwId;
  node.Property.Flags = dwFlags;
  node.NodeId = dwNode;
  XuCall c{};
  c.dwResult = Module::Get().ops->pfnIoControl(dev.handle(), IOCTL_KS_PROPERTY, &node, sizeof node,
                                               pData, cbData, &c.cbReturned);
  return c;
}

// One exchange of the probe: a write of {command, 0, 0x81, value}, then a
// read; the answer byte, or -1 when a call fails.
int Exchange(Device& dev, DWORD dwNode, BYTE bCommand, BYTE bValue, DWORD cbControl = 4) {
  // cbControl must be at least 4, since bytes 0 to 3 are written and read below whatever the
  // length; the caller has to keep to that floor.
  std::vector<BYTE> buf(cbControl, 0);
  buf[0] = bCommand;
  buf[2] = CAMXU_PROBE_MARKER;
  buf[3] = bValue;
  // The whole control is sent, not just the four bytes that matter: with a length of 8 the last
  // four go out as zeros.
  if (Xu(dev, dwNode, KSPROPERTY_CAMXU_PROBE_CONTROL, CAMXU_FLAGS_SET, buf.data(), cbControl)
          .dwResult != ERROR_SUCCESS)
    return -1;
  // Wipes the request, so that a read that succeeds without filling the buffer gives 0 and not the
  // value just written.
  std::fill(buf.begin(), buf.begin() + 4, 0);
  if (Xu(dev, dwNode, KSPROPERTY_CAMXU_PROBE_CONTROL, CAMXU_FLAGS_GET, buf.data(), cbControl)
          .dwResult != ERROR_SUCCESS)
    return -1;
  // Widened to int, which keeps an answer of 0xFF apart from the -1 of a failed call.
  return buf[3];
}

TEST(VcamXu, NodeSearchFindsTheUnitOnlyWhereItSits) {
  struct Case {
    const char16_t* params;
    DWORD dwNodes;
    int nUnitNode;  // -1: none
  } cases[] = {
      {u"", 2, -1},
      {u"autofocus=absent;xu-nodes=4", 4, -1},
      {u"autofocus=on", 2, 1},
      {u"autofocus=off;xu-nodes=3;xu-node=0", 3, 0},
      {u"autofocus=on;xu-nodes=5;xu-node=4", 5, 4},
  };
  // Gives every case a device path of its own, so no case meets the state of an earlier one.
  static int n = 0;
  for (const Case& c : cases) {
    Device dev(u"\\\\?\\vcam-xu#" + U16(std::to_string(++n)), c.params);
    ASSERT_EQ(dev.created(), static_cast<DWORD>(ERROR_SUCCESS));
    const MvfxDriverOps* ops = Module::Get().ops;
    ASSERT_EQ(ops->pfnGetNodeCount(dev.handle()), c.dwNodes);
    GUID type{};
    // Node numbers run from 0 to the count less one, so the count itself must be refused.
    EXPECT_FALSE(ops->pfnGetNodeType(dev.handle(), c.dwNodes, &type));
    for (DWORD node = 0; node < c.dwNodes; ++node) {
      ASSERT_TRUE(ops->pfnGetNodeType(dev.handle(), node, &type));
      // With nUnitNode at -1 this is false for every node, and the loop then checks that no node
      // poses as the unit.
      bool bUnit = static_cast<int>(node) == c.nUnitNode;
      EXPECT_EQ(type.Data1 == 0x941C7AC0u, bUnit) << "node type of " << node;
      // The search carries no data; its result code alone is the answer. Other nodes must give
      // exactly 1170, not just any failure.
      DWORD dw = Xu(dev, node, KSPROPERTY_CAMXU_NODE_SEARCH, CAMXU_FLAGS_GET, nullptr, 0).dwResult;
      EXPECT_EQ(dw, bUnit ? static_cast<DWORD>(ERROR_SUCCESS) : 1170u) << "node " << node;
    }
  }
}

TEST(VcamXu, ProbeExchangesAnswerAsConfigured) {
  struct Case {
    const char16_t* params;
    // The length the driver reports, which may be shorter than the four bytes of an exchange: 0
    // and 2 are tried as well.
    DWORD cbLength;
    int sig1, sig2, caps;
  } cases[] = {
      {u"autofocus=on", 4, 0x4D, 0x56, CAMXU_CAPABILITY_AUTOFOCUS},
      {u"autofocus=off", 4, 0x4D, 0x56, 0},
      {u"autofocus=on;xu-signature=0102;xu-length=8", 8, 0x01, 0x02, CAMXU_CAPABILITY_AUTOFOCUS},
      {u"autofocus=on;xu-length=0", 0, 0x4D, 0x56, CAMXU_CAPABILITY_AUTOFOCUS},
      {u"autofocus=on;xu-length=2", 2, 0x4D, 0x56, CAMXU_CAPABILITY_AUTOFOCUS},
  };
  static int n = 0;
  for (const Case& c : cases) {
    Device dev(u"\\\\?\\vcam-probe#" + U16(std::to_string(++n)), c.params);
    ASSERT_EQ(dev.created(), static_cast<DWORD>(ERROR_SUCCESS));
    // A length query: a control of 8 bytes answers ERROR_MORE_DATA with 8 in cbReturned, while one
    // of length 0 has nothing more to give and succeeds.
    XuCall len = Xu(dev, 1, KSPROPERTY_CAMXU_PROBE_CONTROL, CAMXU_FLAGS_GET, nullptr, 0);
    EXPECT_EQ(len.dwResult, static_cast<DWORD>(c.cbLength ? ERROR_MORE_DATA : ERROR_SUCCESS));
    EXPECT_EQ(len.cbReturned, c.cbLength);
    // Lengths 0 and 2 both become 4, and 8 stays 8, which also keeps Exchange inside its buffer.
    DWORD cbControl = c.cbLength < 4 ? 4 : c.cbLength;  // the probe's own floor
    EXPECT_EQ(Exchange(dev, 1, CAMXU_PROBE_CMD_SIGNATURE1, 0, cbControl), c.sig1);
    // The second request carries the first signature byte as its value, 0x01 in the case with
    // xu-signature=0102, where 0x02 must come back.
    EXPECT_EQ(Exchange(dev, 1, CAMXU_PROBE_CMD_SIGNATURE2, static_cast<BYTE>(c.sig1), cbControl),
              c.sig2);
    EXPECT_EQ(Exchange(dev, 1, CAMXU_PROBE_CMD_CAPABILITIES, 0, cbControl), c.caps);
  }
}

TEST(VcamXu, ShortDataScriptedFailuresAndTheLog) {
  Device dev(u"\\\\?\\vcam-xu-log", u"autofocus=on;xu-length=8");
  ASSERT_EQ(dev.created(), static_cast<DWORD>(ERROR_SUCCESS));
  BYTE small[4] = {0, 0, CAMXU_PROBE_MARKER, 0};
  EXPECT_EQ(Xu(dev, 1, KSPROPERTY_CAMXU_PROBE_CONTROL, CAMXU_FLAGS_SET, small, 4).dwResult,
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER))
      << "the control is 8 bytes long";
  // Armed for one request only: the write of the first exchange below uses it up, and the second
  // exchange runs normally.
  ASSERT_EQ(Api().pfnFailRequest(dev.path(), MVVCAM_XU_ID(KSPROPERTY_CAMXU_PROBE_CONTROL),
                                 MVVCAM_FAIL_ONCE, ERROR_GEN_FAILURE, 0),
            static_cast<DWORD>(ERROR_SUCCESS));
  // Drops the entries made so far, the short write among them, so that the indexes below count
  // from the first exchange.
  ASSERT_EQ(Api().pfnClearLog(dev.path()), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Exchange(dev, 1, CAMXU_PROBE_CMD_SIGNATURE1, 0, 8), -1);
  EXPECT_EQ(Exchange(dev, 1, CAMXU_PROBE_CMD_SIGNATURE1, 0, 8), 0x4D);
  std::vector<MvVcamLogEntry> log = dev.Log();
  // One entry for the failed write, after which Exchange returns without reading, then a write and
  // a read from the second exchange.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].dwKind, static_cast<DWORD>(MVVCAM_LOG_CAMXU));
  EXPECT_EQ(log[0].dwResult, static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(log[1].dwNodeId, 1u);
  EXPECT_EQ(log[1].dwFlags, static_cast<DWORD>(CAMXU_FLAGS_SET));
  EXPECT_EQ(log[1].abXu[2], CAMXU_PROBE_MARKER);
  EXPECT_EQ(log[1].cbXuData, 8u);
  // The entry of a read holds the bytes after the driver filled them in, so the answer can be seen
  // in the log.
  EXPECT_EQ(log[2].abXu[3], 0x4D);
}

TEST(VcamXu, FocusAwayFromSharpBlursThePattern) {
  Device sharp(u"\\\\?\\vcam-focus#1", u"autofocus=on;size=64x32");
  Device blurred(u"\\\\?\\vcam-focus#2", u"autofocus=on;size=64x32");
  Device plain(u"\\\\?\\vcam-focus#3", u"size=64x32");
  ASSERT_EQ(plain.created(), static_cast<DWORD>(ERROR_SUCCESS));
  // Unlike the requests of Exchange this one has no marker in byte 2; the last byte, 200, is the
  // focus.
  BYTE focus[4] = {0x10, 0, 0, 200};
  ASSERT_EQ(Xu(blurred, 1, KSPROPERTY_CAMXU_PROBE_CONTROL, CAMXU_FLAGS_SET, focus, 4).dwResult,
            static_cast<DWORD>(ERROR_SUCCESS));
  BYTE answer[4] = {};
  ASSERT_EQ(Xu(blurred, 1, KSPROPERTY_CAMXU_PROBE_CONTROL, CAMXU_FLAGS_GET, answer, 4).dwResult,
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(answer[3], 200) << "the unit answers the focus it was given";
  // One picture of 64 by 32 pixels at two bytes each is 4096 bytes.
  std::vector<BYTE> a(4096), b(4096), c(4096);
  // Each device is pulled just once, so the three pictures compared are the first that each one
  // delivers.
  ASSERT_EQ(sharp.Pull(a.data(), 4096), 0u);
  ASSERT_EQ(blurred.Pull(b.data(), 4096), 0u);
  ASSERT_EQ(plain.Pull(c.data(), 4096), 0u);
  EXPECT_EQ(a, c) << "at the sharp focus the picture is the plain pattern";
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace mvfx::vcamtest
