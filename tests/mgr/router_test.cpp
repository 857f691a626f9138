// The request router: which codes need a context, which are not supported,
// and the version request.
#include "mgr/router.h"

#include <gtest/gtest.h>

#include "model/tags.h"
#include "mvfx/host.h"

namespace {

// Calls RouteManagerRequest directly with a context, a code and a parameter block and checks the
// answer. One test covers the version request, which works with a null context; the other walks a
// table of codes whose answers depend on the context. Both also pass an all-ones pointer, which
// has to be refused just as null is.
void* const kAllOnes = reinterpret_cast<void*>(~ULONG_PTR{0});

TEST(Router, VersionRequest) {
  PinMgrVersionRequest r{8, 0xFFFF};
  EXPECT_EQ(RouteManagerRequest(nullptr, PIN_MGR_GET_VERSION, &r), 0u);
  EXPECT_EQ(r.dwVersion, 260u);
  // One byte below the 8 that the first request gives is refused, and dwVersion has to keep its
  // 0xFFFF: a refused request writes nothing back.
  PinMgrVersionRequest shortOne{7, 0xFFFF};
  EXPECT_EQ(RouteManagerRequest(nullptr, PIN_MGR_GET_VERSION, &shortOne),
            static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
  EXPECT_EQ(shortOne.dwVersion, 0xFFFFu);
  EXPECT_EQ(RouteManagerRequest(nullptr, PIN_MGR_GET_VERSION, nullptr),
            static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
  EXPECT_EQ(RouteManagerRequest(nullptr, PIN_MGR_GET_VERSION, kAllOnes),
            static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
}

TEST(Router, CodesAndContexts) {
  // A block that passes the router's check; its tag is not looked at there.
  DWORD fakeContext[300] = {TAG_MANAGER};
  struct Case {
    DWORD dwRequest;
    void* pContext;
    DWORD dwExpected;
  };
  // A missing context outweighs an unsupported code: 300 fails without one and is not supported
  // with one. 256 is the exception, answered as not supported even with null.
  const Case cases[] = {
      {256, nullptr, PIN_ERR_NOT_SUPPORTED},
      {300, nullptr, PIN_ERR_FAILED},
      {300, fakeContext, PIN_ERR_NOT_SUPPORTED},
      {269, fakeContext, PIN_ERR_NOT_SUPPORTED},
      {383, fakeContext, PIN_ERR_NOT_SUPPORTED},
      {392, fakeContext, PIN_ERR_NOT_SUPPORTED},
      {0x80000000u, nullptr, PIN_ERR_FAILED},
      {0x80000000u, fakeContext, PIN_ERR_NOT_SUPPORTED},
      {0xFFFFFFFFu, kAllOnes, PIN_ERR_FAILED},
      {PIN_MGR_CLOSE, kAllOnes, PIN_ERR_FAILED},
      {PIN_MGR_GET_DEVICE_INFO, nullptr, PIN_ERR_FAILED},
      {PIN_MGR_INIT_PLUGINS, nullptr, PIN_ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwRequest);
    EXPECT_EQ(RouteManagerRequest(c.pContext, c.dwRequest, nullptr), c.dwExpected);
  }
}

}  // namespace
