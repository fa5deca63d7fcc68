// Settings of the quality steps: the defaults the steps rely on before the front end sets them.
#include <gtest/gtest.h>

#include "state/vx_quality_cfg.h"
#include "test_support/vx_test.h"

namespace quality_cfg_test {

namespace {

TEST(QualityCfgTest, DefaultsBeforeAnySetter) {
  EXPECT_EQ(VxCfgChipId(), 2);
  EXPECT_EQ(VxCfgAlgoMode(), 1);
  EXPECT_EQ(VxCfgImageCols(), 96u);
  EXPECT_EQ(VxCfgImageRows(), 96u);
  EXPECT_EQ(VxCfgSpaEn(), 1);
  EXPECT_EQ(VxCfgImageStretch(), 0);
  EXPECT_EQ(VxCfgBadPixBitRef(), 0);
  EXPECT_EQ(VxCfgSpaRows(), 64);
  EXPECT_EQ(VxCfgSpaCols(), 80);
  EXPECT_EQ(VxCfgSpaLevel(), 5);
  EXPECT_EQ(VxCfgSpaParam(), 20);
  EXPECT_EQ(VxCfgSpaRatio(), 0.75f);
}

TEST(QualityCfgTest, ImageSizeTakesColumnsFirst) {
  VxCfgSetImageSize(40, 196);
  EXPECT_EQ(VxCfgImageCols(), 40u);
  EXPECT_EQ(VxCfgImageRows(), 196u);
  VxCfgSetImageSize(96, 96);
}

}  // namespace

}  // namespace quality_cfg_test
