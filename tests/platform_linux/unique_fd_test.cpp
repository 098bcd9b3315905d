#include "platform/linux/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>

namespace {

using linuxsys::UniqueFd;

static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd> &&
              std::is_nothrow_move_assignable_v<UniqueFd>);
static_assert(!std::is_convertible_v<int, UniqueFd>, "taking ownership is spelled out");

bool Closed(int fd) {
  errno = 0;
  return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// Two fresh descriptors (a pipe's ends), closed at the end whatever the test left open.
class UniqueFdTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (!Closed(fd)) ::close(fd);
    }
  }
  int a() const { return fds_[0]; }
  int b() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(UniqueFdTest, ClosesWhatItHoldsWhenItGoes) {
  {
    UniqueFd fd(a());
    EXPECT_TRUE(fd.Valid());
    EXPECT_TRUE(static_cast<bool>(fd));
    EXPECT_EQ(fd.Get(), a());
    EXPECT_FALSE(Closed(a()));
  }
  EXPECT_TRUE(Closed(a()));

  UniqueFd none;
  EXPECT_FALSE(none.Valid());
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_EQ(none.Get(), -1);
}

TEST_F(UniqueFdTest, MovingHandsOverOwnershipAndClosesTheOldTarget) {
  UniqueFd first(a());
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first.Valid());
  EXPECT_EQ(second.Get(), a());
  EXPECT_FALSE(Closed(a()));

  UniqueFd third(b());
  third = std::move(second);  // b is dropped, a moves on
  EXPECT_TRUE(Closed(b()));
  EXPECT_FALSE(second.Valid());
  EXPECT_EQ(third.Get(), a());
  EXPECT_FALSE(Closed(a()));

  auto& self = third;
  third = std::move(self);
  EXPECT_EQ(third.Get(), a());
  EXPECT_FALSE(Closed(a()));

  third = UniqueFd();
  EXPECT_TRUE(Closed(a()));
}

TEST_F(UniqueFdTest, ReleaseLeavesTheDescriptorOpenForTheCaller) {
  int released = -1;
  {
    UniqueFd fd(a());
    released = fd.Release();
    EXPECT_FALSE(fd.Valid());
  }
  EXPECT_EQ(released, a());
  EXPECT_FALSE(Closed(a()));
}

TEST_F(UniqueFdTest, ResetClosesTheOldOneAndTakesTheNew) {
  UniqueFd fd(a());
  fd.Reset(b());
  EXPECT_TRUE(Closed(a()));
  EXPECT_EQ(fd.Get(), b());
  EXPECT_FALSE(Closed(b()));
  fd.Reset();
  EXPECT_TRUE(Closed(b()));
  EXPECT_FALSE(fd.Valid());
}

}  // namespace
