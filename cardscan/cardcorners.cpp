/*
 * Finds a bright card in a grey photo and maps it onto an upright rectangle, so that an angled
 * shot reads like a flat one. The search runs on a reduced copy, and the corners found there are
 * scaled back so that the full-size pixels are warped. Without a usable outline, the picture comes
 * back as it was. A separate step turns a picture by quarter turns.
 */
#include "cardscan/scanpicture.h"

#include <QTransform>
#include <algorithm>
#include <array>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace ScanPicture {

namespace {

constexpr int SearchSide = 600;

// The card's outline on a small copy: the largest bright region, as a convex quadrilateral that
// covers a fifth of the picture at least and leaves some background around it.
std::vector<cv::Point> CardOutline(const cv::Mat& small)
{
    cv::Mat blurred;
    cv::GaussianBlur(small, blurred, cv::Size(5, 5), 0);
    cv::Mat bright;
    // Otsu's method picks the threshold from the picture's own histogram, so the 0 passed here has
    // no effect.
    cv::threshold(blurred, bright, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty())
        return {};
    const auto largest = std::max_element(contours.cbegin(), contours.cend(), [](const auto& a, const auto& b) {
        return cv::contourArea(a) < cv::contourArea(b);
    });
    const double area = cv::contourArea(*largest);
    const cv::Rect bounds = cv::boundingRect(*largest);
    const bool surrounded = bounds.width < small.cols * 97 / 100 || bounds.height < small.rows * 97 / 100;
    if (area < double(small.total()) / 5 || !surrounded)
        return {};
    std::vector<cv::Point> corners;
    // The tolerance is 2% of the perimeter: an outline 1800 pixels round may stray 36 pixels,
    // which absorbs rounded corners and small dents.
    cv::approxPolyDP(*largest, corners, 0.02 * cv::arcLength(*largest, true), true);
    if (corners.size() != 4 || !cv::isContourConvex(corners))
        return {};
    return corners;
}

// Top left, top right, bottom right, bottom left: the smallest and largest x + y, the largest and
// smallest x - y.
std::array<cv::Point2f, 4> InOrder(const std::vector<cv::Point>& corners, float scale)
{
    const auto sum = [](const cv::Point& p) { return p.x + p.y; };
    const auto diff = [](const cv::Point& p) { return p.x - p.y; };
    const auto by = [](auto key) { return [key](const cv::Point& a, const cv::Point& b) { return key(a) < key(b); }; };
    // With corners (50,40), (550,60), (540,360) and (60,350), the sums 90, 610, 900, 410 give top
    // left and bottom right; the differences 10, 490, 180, -290 give the other two.
    const cv::Point tl = *std::min_element(corners.cbegin(), corners.cend(), by(sum));
    const cv::Point br = *std::max_element(corners.cbegin(), corners.cend(), by(sum));
    const cv::Point tr = *std::max_element(corners.cbegin(), corners.cend(), by(diff));
    const cv::Point bl = *std::min_element(corners.cbegin(), corners.cend(), by(diff));
    return {cv::Point2f(tl) * scale, cv::Point2f(tr) * scale, cv::Point2f(br) * scale, cv::Point2f(bl) * scale};
}

} // namespace

QImage Flattened(const QImage& grey, bool* found)
{
    if (found)
        *found = false;
    // Wraps the image's own pixels without copying, so grey must hold one byte per pixel. The
    // stride is passed because QImage may pad its rows.
    const cv::Mat picture(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.constBits()),
                          std::size_t(grey.bytesPerLine()));
    // Never above 1: a 3000 x 2000 picture gets 0.2 and is searched at 600 x 400, a small one
    // keeps its size.
    const double factor = std::min(1.0, double(SearchSide) / std::max(grey.width(), grey.height()));
    cv::Mat small;
    cv::resize(picture, small, cv::Size(), factor, factor, cv::INTER_AREA);
    const std::vector<cv::Point> outline = CardOutline(small);
    if (outline.empty())
        return grey;
    const std::array<cv::Point2f, 4> c = InOrder(outline, float(1.0 / factor));
    // The longer of two opposite sides, so that the nearer edge loses no detail.
    const int width = int(std::max(cv::norm(c[1] - c[0]), cv::norm(c[2] - c[3])));
    const int height = int(std::max(cv::norm(c[3] - c[0]), cv::norm(c[2] - c[1])));
    if (width < 16 || height < 16)
        return grey;
    // A little inside the outline: its edge is the table's shadow as much as the card's.
    const float inset = float(std::max(2, std::min(width, height) / 100));
    // At 1000 x 600 the inset is 6: the outline's corners land 6 pixels outside the output, which
    // crops that rim away.
    const std::array<cv::Point2f, 4> target = {cv::Point2f(-inset, -inset), cv::Point2f(float(width) + inset, -inset),
                                               cv::Point2f(float(width) + inset, float(height) + inset),
                                               cv::Point2f(-inset, float(height) + inset)};
    QImage out(width, height, QImage::Format_Grayscale8);
    // Shares out's memory. Its size and type must match what warpPerspective produces, or OpenCV
    // would allocate another buffer and leave out unfilled.
    cv::Mat flat(height, width, CV_8UC1, out.bits(), std::size_t(out.bytesPerLine()));
    cv::warpPerspective(picture, flat, cv::getPerspectiveTransform(c.data(), target.data()), flat.size(),
                        cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    if (found)
        *found = true;
    return out;
}

QImage Turned(const QImage& grey, int quarterTurns)
{
    if (quarterTurns % 4 == 0)
        return grey;
    // The remainder keeps its sign: 5 turns by 90 degrees, -1 by -90.
    return grey.transformed(QTransform().rotate(90.0 * (quarterTurns % 4)));
}

} // namespace ScanPicture
