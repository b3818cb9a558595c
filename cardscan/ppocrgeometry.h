#pragma once

#include <QRect>
#include <array>
#include <opencv2/core.hpp>
#include <vector>

// The geometry of PP-OCR's detection: the probability map turned into the text lines' boxes, and
// a line cut out of the picture along its box.
namespace PpOcr {

// A box's corners: top left, top right, bottom right, bottom left.
using Quad = std::array<cv::Point2f, 4>;

// The boxes of the lines on a probability map (DB: threshold 0.3, a box kept when its mean
// probability is 0.6 or more, each side grown by area x 1.5 / perimeter), in the pixels of a
// picture of size picture; sorted top to bottom, left to right within a row.
std::vector<Quad> Boxes(const cv::Mat& map, const cv::Size& picture);
QRect BoundsOf(const Quad& quad);
// The box cut out and made a rectangle (perspective, cubic, the border replicated); a box much
// taller than wide turned to lie across unless keepTall.
cv::Mat Crop(const cv::Mat& bgr, const Quad& quad, bool turnTall = true);

} // namespace PpOcr
