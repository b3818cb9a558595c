/*
 * Turns a map of text probabilities into ordered four-cornered boxes, and cuts a picture along
 * such a box. Boxes thresholds the map, scores and enlarges the rectangle round each contour,
 * scales it to the picture and sorts the results. The corner order that Ordered sets up carries
 * through: the sorting reads a line's top and height from it, and Crop its width, height and warp.
 * Nothing is kept between calls.
 */
#include "cardscan/ppocrgeometry.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace PpOcr {

namespace {

constexpr float BinaryThreshold = 0.3f;
constexpr double BoxThreshold = 0.6;
constexpr double UnclipRatio = 1.5;
constexpr std::size_t MaxCandidates = 1000;

// The corners in order: of the two leftmost the upper is the top left, of the two rightmost the
// upper is the top right.
Quad Ordered(const cv::RotatedRect& rect)
{
    std::array<cv::Point2f, 4> p;
    rect.points(p.data());
    std::sort(p.begin(), p.end(), [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
    const auto [tl, bl] = p[0].y <= p[1].y ? std::pair(p[0], p[1]) : std::pair(p[1], p[0]);
    const auto [tr, br] = p[2].y <= p[3].y ? std::pair(p[2], p[3]) : std::pair(p[3], p[2]);
    return {tl, tr, br, bl};
}

// Averages the map over the contour's filled shape, not its bounding rectangle, so the background
// beside a slanted line does not lower the score. A contour with no pixels on the map scores 0 and
// so fails BoxThreshold.
double MeanInside(const cv::Mat& map, const std::vector<cv::Point>& contour)
{
    const cv::Rect bounds = cv::boundingRect(contour) & cv::Rect(0, 0, map.cols, map.rows);
    if (bounds.empty())
        return 0;
    cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8UC1);
    std::vector<cv::Point> shifted;
    for (const cv::Point& p : contour)
        shifted.push_back(p - bounds.tl());
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{shifted}, cv::Scalar(1));
    return cv::mean(map(bounds), mask)[0];
}

// Boxes in reading order: by their tops, and within a row (tops closer than half a line) from
// the left.
void SortForReading(std::vector<Quad>& quads)
{
    std::sort(quads.begin(), quads.end(),
              [](const Quad& a, const Quad& b) { return std::pair(a[0].y, a[0].x) < std::pair(b[0].y, b[0].x); });
    // "Same row" is not transitive (a may share a row with b, and b with c, but not a with c), so
    // it cannot be the comparison for std::sort. This insertion pass applies it to neighbours
    // already sorted by their tops.
    for (std::size_t i = 1; i < quads.size(); ++i) {
        for (std::size_t j = i; j > 0; --j) {
            const Quad& above = quads[j - 1];
            const Quad& here = quads[j];
            const float half = std::min(here[3].y - here[0].y, above[3].y - above[0].y) / 2;
            if (std::abs(here[0].y - above[0].y) >= std::max(half, 4.0f) || here[0].x >= above[0].x)
                break;
            std::swap(quads[j - 1], quads[j]);
        }
    }
}

} // namespace

std::vector<Quad> Boxes(const cv::Mat& map, const cv::Size& picture)
{
    const cv::Mat binary = map > BinaryThreshold;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    const float sx = float(picture.width) / float(map.cols);
    const float sy = float(picture.height) / float(map.rows);
    std::vector<Quad> quads;
    for (std::size_t i = 0; i < contours.size() && i < MaxCandidates; ++i) {
        cv::RotatedRect rect = cv::minAreaRect(contours[i]);
        if (std::min(rect.size.width, rect.size.height) < 3 || MeanInside(map, contours[i]) < BoxThreshold)
            continue;
        // Unclip: DB's maps stop short of the text's edges.
        const double area = double(rect.size.width) * rect.size.height;
        // A 100 x 20 rectangle has area 2000 and perimeter 240, so grow is 12.5 and the box
        // becomes 125 x 45.
        const double grow = area * UnclipRatio / (2.0 * (rect.size.width + rect.size.height));
        rect.size.width += float(2 * grow);
        rect.size.height += float(2 * grow);
        if (std::min(rect.size.width, rect.size.height) < 5)
            continue;
        Quad quad = Ordered(rect);
        // Growing can push corners outside the picture, so after scaling they are clamped to its
        // last pixel.
        for (cv::Point2f& p : quad)
            p = cv::Point2f(std::clamp(p.x * sx, 0.0f, float(picture.width - 1)),
                            std::clamp(p.y * sy, 0.0f, float(picture.height - 1)));
        quads.push_back(quad);
    }
    SortForReading(quads);
    return quads;
}

QRect BoundsOf(const Quad& quad)
{
    const cv::Rect r = cv::boundingRect(std::vector<cv::Point2f>(quad.cbegin(), quad.cend()));
    return QRect(r.x, r.y, r.width, r.height);
}

cv::Mat Crop(const cv::Mat& bgr, const Quad& quad, bool turnTall)
{
    const auto distance = [](const cv::Point2f& a, const cv::Point2f& b) { return float(cv::norm(a - b)); };
    // The longer of two opposite edges sets each side, so a box narrowed by perspective loses no
    // detail at its wide end.
    const int width = int(std::max(distance(quad[0], quad[1]), distance(quad[3], quad[2])));
    const int height = int(std::max(distance(quad[0], quad[3]), distance(quad[1], quad[2])));
    if (width < 2 || height < 2)
        return {};
    const std::array<cv::Point2f, 4> target = {cv::Point2f(0, 0), cv::Point2f(float(width), 0),
                                               cv::Point2f(float(width), float(height)), cv::Point2f(0, float(height))};
    const cv::Mat transform = cv::getPerspectiveTransform(quad.data(), target.data());
    cv::Mat crop;
    cv::warpPerspective(bgr, crop, transform, cv::Size(width, height), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    // Integer arithmetic: at width 40 the limit is 60, so a 40 x 60 crop is turned to 60 x 40 and
    // a 40 x 59 one stays.
    if (turnTall && height >= width * 3 / 2)
        cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
    return crop;
}

} // namespace PpOcr
