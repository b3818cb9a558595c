#!/usr/bin/python3
"""Draws business cards for bench_scan --folder, apart from the scanner's own drawer.

Its layouts, fonts, values and photo effects share nothing with tests/support/scansamples: the
scanner's rules were tuned on those, so a card drawn here shows how they do on cards they have
never seen. Each card is written as a clean scan, a phone photo, the photo turned by quarter turns
and a photo taken at an angle, with the printed fields in truth.json.

    bench/bench_scan_cards.py --out DIR [--cards N] [--seed S]

Needs Debian's python3-pil and python3-numpy and the fonts fonts-noto-cjk and fonts-arphic-ukai.
"""
import argparse
import io
import json
import math
import os
import random
import sys

import numpy
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FIELDS = ["name", "title", "company", "mobile", "telephone", "fax", "email", "address", "web"]

# (name shown, file, face index) of each CJK font, and the Latin font beside it.
FONTS = [
    ("Noto Sans CJK SC", "/usr/share/fonts/opentype/noto/NotoSansCJK-{}.ttc", 2),
    ("Noto Serif CJK SC", "/usr/share/fonts/opentype/noto/NotoSerifCJK-{}.ttc", 2),
    ("AR PL UKai CN", "/usr/share/fonts/truetype/arphic/ukai.ttc", 0),
]
LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans{}.ttf"

FAMILIES = [("赵", "Zhao"), ("钱", "Qian"), ("孙", "Sun"), ("冯", "Feng"), ("褚", "Chu"), ("卫", "Wei"),
            ("蒋", "Jiang"), ("沈", "Shen"), ("韩", "Han"), ("秦", "Qin"), ("尤", "You"), ("许", "Xu"),
            ("施", "Shi"), ("孔", "Kong"), ("曹", "Cao"), ("严", "Yan"), ("华", "Hua"), ("金", "Jin"),
            ("魏", "Wei"), ("陶", "Tao"), ("姜", "Jiang"), ("谢", "Xie"), ("邹", "Zou"), ("柏", "Bai"),
            ("窦", "Dou"), ("章", "Zhang"), ("苗", "Miao"), ("鲁", "Lu"), ("葛", "Ge"), ("范", "Fan"),
            ("彭", "Peng"), ("郎", "Lang"), ("俞", "Yu"), ("任", "Ren"), ("袁", "Yuan"), ("柳", "Liu"),
            ("史", "Shi"), ("唐", "Tang"), ("费", "Fei"), ("薛", "Xue"), ("雷", "Lei"), ("贺", "He"),
            ("倪", "Ni"), ("汤", "Tang"), ("殷", "Yin"), ("罗", "Luo"), ("毕", "Bi"), ("郝", "Hao"),
            ("司徒", "Situ"), ("皇甫", "Huangfu"), ("东方", "Dongfang"), ("令狐", "Linghu"),
            ("端木", "Duanmu"), ("夏侯", "Xiahou"), ("公孙", "Gongsun"), ("尉迟", "Yuchi")]
GIVENS = [("一鸣", "Yiming"), ("雪", "Xue"), ("晨", "Chen"), ("佳琪", "Jiaqi"), ("梓轩", "Zixuan"),
          ("振华", "Zhenhua"), ("桂英", "Guiying"), ("德明", "Deming"), ("若曦", "Ruoxi"), ("天宇", "Tianyu"),
          ("亮", "Liang"), ("婷", "Ting"), ("鹏飞", "Pengfei"), ("文静", "Wenjing"), ("建国", "Jianguo"),
          ("诗涵", "Shihan"), ("博", "Bo"), ("凯", "Kai"), ("玉兰", "Yulan"), ("宏伟", "Hongwei"),
          ("梦瑶", "Mengyao"), ("子豪", "Zihao"), ("琳", "Lin"), ("海峰", "Haifeng"), ("晓燕", "Xiaoyan")]
TITLES = [("区域销售总监", "Regional Sales Director"), ("首席执行官", "CEO"), ("运营经理", "Operations Manager"),
          ("技术支持工程师", "Support Engineer"), ("合伙人", "Partner"), ("总裁助理", "Assistant to President"),
          ("注册会计师", "CPA"), ("律师", "Attorney"), ("品牌策划", "Brand Planner"), ("软件工程师", "Software Engineer"),
          ("大客户经理", "Key Account Manager"), ("质量主管", "QA Supervisor"), ("总经理助理", "Assistant GM"),
          ("市场总监", "Marketing Director"), ("部门经理", "Department Manager")]
CITIES = [("天津", "Tianjin"), ("重庆", "Chongqing"), ("青岛", "Qingdao"), ("厦门", "Xiamen"), ("宁波", "Ningbo"),
          ("长沙", "Changsha"), ("郑州", "Zhengzhou"), ("合肥", "Hefei"), ("济南", "Jinan"), ("昆明", "Kunming")]
CORES = [("海纳", "haina"), ("远景", "yuanjing"), ("光华", "guanghua"), ("启明", "qiming"), ("中联", "zhonglian"),
         ("同创", "tongchuang"), ("蓝海", "lanhai"), ("正泰", "zhengtai"), ("卓越", "zhuoyue"), ("嘉禾", "jiahe"),
         ("九州", "jiuzhou"), ("宏图", "hongtu")]
TRADES = [("网络科技", "Network Technology"), ("生物医药", "Biopharma"), ("环保设备", "Environmental Equipment"),
          ("数据服务", "Data Services"), ("国际货运代理", "International Freight"), ("会计师事务所", "CPA Firm"),
          ("智能制造", "Intelligent Manufacturing"), ("广告", "Advertising"), ("新能源", "New Energy"),
          ("律师事务所", "Law Firm")]
FORMS = ["有限公司", "有限责任公司", "股份有限公司", ""]
PROVINCES = {"天津": "", "重庆": "", "青岛": "山东省", "厦门": "福建省", "宁波": "浙江省", "长沙": "湖南省",
             "郑州": "河南省", "合肥": "安徽省", "济南": "山东省", "昆明": "云南省"}
DISTRICTS = ["和平区", "渝北区", "市南区", "思明区", "鄞州区", "岳麓区", "金水区", "蜀山区", "历下区", "五华区"]
ROADS = ["香港中路", "滨海大道", "五一大道", "经三路", "长江西路", "泉城路", "北京路", "环湖东路", "东风路", "天府大道"]
PLACES = ["国际金融中心", "财富广场", "创新大厦", "软件园", "商务楼", "写字楼"]
AREAS = [("022", "22"), ("023", "23"), ("0532", "532"), ("0592", "592"), ("0574", "574"), ("0731", "731"),
         ("0371", "371"), ("0551", "551"), ("0531", "531"), ("0871", "871")]
MAIL_HOSTS = ["163.com", "126.com", "qq.com", "yeah.net", "outlook.com", "hotmail.com"]

LABELS = {
    "chinese": {"mobile": "手机", "telephone": "电话", "fax": "传真", "email": "邮箱", "address": "地址",
                "web": "网址"},
    "english": {"mobile": "Mobile", "telephone": "Tel", "fax": "Fax", "email": "E-mail", "address": "Address",
                "web": "Web"},
    "letters": {"mobile": "M", "telephone": "T", "fax": "F", "email": "E", "address": "A", "web": "W"},
    "mixed": {"mobile": "手机", "telephone": "Tel", "fax": "Fax", "email": "Email", "address": "地址",
              "web": "网站"},
}


def digits(rng, n):
    return "".join(str(rng.randrange(10)) for _ in range(n))


def random_mobile(rng):
    m = "1" + rng.choice("356789") + digits(rng, 9)
    return rng.choice([m, f"{m[:3]} {m[3:7]} {m[7:]}", f"{m[:3]}-{m[3:7]}-{m[7:]}", f"+86 {m[:3]} {m[3:7]} {m[7:]}",
                       f"+86-{m}", f"+86 {m}"])


def random_landline(rng, area, last=None):
    short, bare = area
    n = rng.choice("2345678") + digits(rng, 7 if len(short) == 3 else 6)
    if last is not None:
        n = n[:-1] + last
    style = rng.randrange(5)
    if style == 0:
        return f"{short}-{n}"
    if style == 1:
        return f"({short}) {n[:4]} {n[4:]}" if len(n) == 8 else f"({short}) {n}"
    if style == 2:
        return f"+86 {bare} {n}"
    if style == 3:
        return f"+86-{bare}-{n}"
    return f"{short}-{n}-{rng.randrange(800, 8999)}"


def random_card(rng):
    fam, fam_latin = rng.choice(FAMILIES)
    given, given_latin = rng.choice(GIVENS)
    title, title_en = rng.choice(TITLES)
    city, city_en = rng.choice(CITIES)
    core, core_latin = rng.choice(CORES)
    trade, trade_en = rng.choice(TRADES)
    form = rng.choice(FORMS) if not trade.endswith("所") else ""
    company = f"{city}{core}{trade}{form}"
    area = AREAS[CITIES.index((city, city_en))]
    telephone = random_landline(rng, area)
    fax = random_landline(rng, area) if rng.random() < 0.6 else ""
    domain = rng.choice([f"{core_latin}.com", f"{core_latin}.cn", f"{core_latin}-group.com", f"{core_latin}.com.cn"])
    user = rng.choice([given_latin.lower(), f"{fam_latin.lower()}.{given_latin.lower()}",
                       f"{given_latin[0].lower()}{fam_latin.lower()}", f"{fam_latin.lower()}{rng.randrange(10, 99)}"])
    email = f"{user}@{domain}" if rng.random() < 0.75 else f"{user}{rng.randrange(100, 999)}@{rng.choice(MAIL_HOSTS)}"
    web = rng.choice([f"www.{domain}", f"http://www.{domain}", f"www.{domain}"]) if rng.random() < 0.7 else ""
    floor = rng.randrange(2, 39)
    address = (f"{PROVINCES[city]}{city}市{rng.choice(DISTRICTS)}{rng.choice(ROADS)}{rng.randrange(1, 999)}号"
               f"{rng.choice(PLACES)}{rng.choice([f'{floor}层', f'{floor}楼', f'{floor}0{rng.randrange(1, 9)}室'])}")
    fields = {"name": fam + given, "title": title, "company": company, "mobile": random_mobile(rng),
              "telephone": telephone, "fax": fax, "email": email, "address": address, "web": web}
    extras = {"latin_name": f"{given_latin} {fam_latin}", "title_en": title_en,
              "company_en": f"{city_en} {core_latin.capitalize()} {trade_en} Co., Ltd."}
    return fields, extras


class Fonts:
    def __init__(self, entry):
        self.name, self.path, self.index = entry

    def cjk(self, size, bold=False):
        path = self.path.format("Bold" if bold else "Regular")
        return ImageFont.truetype(path, size, index=self.index)

    @staticmethod
    def latin(size, bold=False):
        return ImageFont.truetype(LATIN.format("-Bold" if bold else ""), size)


def fitted(draw, text, font_of, size, width):
    font = font_of(size)
    while draw.textlength(text, font=font) > width and size > 14:
        size -= 1
        font = font_of(size)
    return font


def put(draw, xy, text, font_of, size, width, anchor="ls", fill=(25, 25, 25)):
    font = fitted(draw, text, font_of, size, width)
    draw.text(xy, text, font=font, fill=fill, anchor=anchor)


def details(draw, fonts, card, rng, keys, x, y, step, width, size, anchor="ls"):
    labels = LABELS[rng.choice(list(LABELS))]
    colon = rng.choice(["：", ": ", ":", " "]) if labels is LABELS["chinese"] else rng.choice([": ", ":", ". "])
    for key in keys:
        if card[key]:
            put(draw, (x, y), labels[key] + colon + card[key], fonts.cjk, size, width, anchor)
            y += step
    return y


def logo(draw, box, rng):
    colour = rng.choice([(200, 40, 40), (30, 80, 160), (20, 120, 90), (230, 140, 20)])
    if rng.random() < 0.5:
        draw.ellipse(box, fill=colour)
    else:
        draw.rounded_rectangle(box, radius=(box[2] - box[0]) // 5, fill=colour)
    inset = (box[2] - box[0]) // 4
    draw.rectangle((box[0] + inset, box[1] + inset * 2 - 6, box[2] - inset, box[1] + inset * 2 + 6), fill="white")


CONTACTS = ["mobile", "telephone", "fax", "email", "address", "web"]


def logo_left(draw, fonts, card, extras, rng, w, h):
    logo(draw, (60, 70, 260, 270), rng)
    right = w - 60
    put(draw, (right, 130), card["name"], lambda s: fonts.cjk(s, True), 76, 520, "rs")
    put(draw, (right, 185), card["title"], fonts.cjk, 34, 520, "rs")
    put(draw, (60, 340), card["company"], lambda s: fonts.cjk(s, True), 40, w - 120)
    details(draw, fonts, card, rng, CONTACTS, 60, 400, 40, w - 120, 28)


def two_columns(draw, fonts, card, extras, rng, w, h):
    put(draw, (70, 90), card["company"], lambda s: fonts.cjk(s, True), 38, w - 140)
    draw.line((70, 115, w - 70, 115), fill=(30, 80, 160), width=4)
    put(draw, (70, 215), card["name"], lambda s: fonts.cjk(s, True), 70, 360)
    put(draw, (70, 275), card["title"], fonts.cjk, 32, 360)
    half = (w - 140) // 2
    details(draw, fonts, card, rng, ["mobile", "telephone", "fax"], 70, 400, 46, half - 20, 27)
    details(draw, fonts, card, rng, ["email", "web"], 70 + half, 400, 46, half, 27)
    if card["address"]:
        put(draw, (70, 560), card["address"], fonts.cjk, 27, w - 140)


def vertical_divider(draw, fonts, card, extras, rng, w, h):
    split = int(w * 0.42)
    draw.line((split, 70, split, h - 70), fill=(120, 120, 120), width=3)
    put(draw, (split // 2, 240), card["name"], lambda s: fonts.cjk(s, True), 72, split - 80, "ms")
    put(draw, (split // 2, 300), card["title"], fonts.cjk, 32, split - 80, "ms")
    put(draw, (split // 2, 380), card["company"], fonts.cjk, 26, split - 60, "ms")
    details(draw, fonts, card, rng, CONTACTS, split + 40, 150, 62, w - split - 90, 26)


def english_first(draw, fonts, card, extras, rng, w, h):
    put(draw, (w // 2, 80), extras["company_en"].upper(), lambda s: Fonts.latin(s, True), 28, w - 120, "ms")
    put(draw, (w // 2, 130), card["company"], fonts.cjk, 34, w - 120, "ms")
    put(draw, (80, 250), extras["latin_name"], lambda s: Fonts.latin(s, True), 46, 480)
    put(draw, (80, 320), card["name"], lambda s: fonts.cjk(s, True), 58, 400)
    put(draw, (560, 250), extras["title_en"], Fonts.latin, 28, w - 620)
    put(draw, (560, 320), card["title"], fonts.cjk, 32, w - 620)
    details(draw, fonts, card, rng, CONTACTS, 80, 400, 38, w - 160, 26)


def small_type(draw, fonts, card, extras, rng, w, h):
    put(draw, (90, 150), card["name"], lambda s: fonts.cjk(s, True), 50, 400)
    put(draw, (90, 200), card["title"] + "  |  " + card["company"], fonts.cjk, 22, w - 180)
    details(draw, fonts, card, rng, CONTACTS, 90, 330, 34, w - 180, 21)


LAYOUTS = [("logo left", logo_left), ("two columns", two_columns), ("vertical divider", vertical_divider),
           ("English first", english_first), ("small type", small_type)]


def draw_card(layout, fonts, card, extras, rng):
    w, h = 1063, 638
    paper = tuple(rng.randrange(240, 256) for _ in range(3))
    image = Image.new("RGB", (w, h), paper)
    layout(ImageDraw.Draw(image), fonts, card, extras, rng, w, h)
    return image


def perspective_coefficients(source, target):
    """The 8 coefficients PIL's PERSPECTIVE transform takes, mapping target corners onto source."""
    rows = []
    for (x, y), (u, v) in zip(target, source):
        rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        rows.append([0, 0, 0, x, y, 1, -v * x, -v * y])
    return numpy.linalg.solve(numpy.array(rows, float), numpy.array(source, float).reshape(8)).tolist()


def table(rng, size):
    base = numpy.array([rng.randrange(60, 150) for _ in range(3)], float)
    grain = numpy.random.default_rng(rng.randrange(1 << 30)).normal(0, 6, (size[1] // 8 + 1, size[0] // 8 + 1, 1))
    surface = numpy.clip(base + grain, 0, 255).astype(numpy.uint8)
    return Image.fromarray(surface.repeat(8, 0).repeat(8, 1)[: size[1], : size[0]])


def camera(image, rng, quality):
    """Uneven light, blur, sensor noise and JPEG, as a phone gives it."""
    w, h = image.size
    angle = rng.uniform(0, 2 * math.pi)
    ys, xs = numpy.mgrid[0:h, 0:w]
    ramp = (xs / w - 0.5) * math.cos(angle) + (ys / h - 0.5) * math.sin(angle)
    light = 1.0 - rng.uniform(0.15, 0.35) * (ramp + 0.5)
    pixels = numpy.asarray(image.filter(ImageFilter.GaussianBlur(rng.uniform(0.6, 1.4))), float)
    noise = numpy.random.default_rng(rng.randrange(1 << 30)).normal(0, rng.uniform(3, 8), pixels.shape)
    out = Image.fromarray(numpy.clip(pixels * light[..., None] + noise, 0, 255).astype(numpy.uint8))
    buffer = io.BytesIO()
    out.save(buffer, "JPEG", quality=quality)
    return buffer.getvalue()


def photo(card, rng, angled):
    w, h = card.size
    scale = rng.uniform(1.0, 1.35)
    canvas = (int(w * 1.35 * scale), int(h * 1.5 * scale))
    cw, ch = int(w * scale), int(h * scale)
    x0, y0 = (canvas[0] - cw) / 2 + rng.uniform(-40, 40), (canvas[1] - ch) / 2 + rng.uniform(-30, 30)
    corners = [(x0, y0), (x0 + cw, y0), (x0 + cw, y0 + ch), (x0, y0 + ch)]
    if angled:
        pull = [rng.uniform(0.04, 0.12) * cw for _ in range(4)]
        side = rng.randrange(4)  # the edge further from the camera is drawn shorter
        (a, b) = [(0, 1), (1, 2), (2, 3), (3, 0)][side]
        ax, ay = corners[a]
        bx, by = corners[b]
        dx, dy = (bx - ax) / cw if side % 2 == 0 else (bx - ax) / ch, (by - ay) / cw if side % 2 == 0 else (by - ay) / ch
        corners[a] = (ax + dx * pull[0], ay + dy * pull[0])
        corners[b] = (bx - dx * pull[1], by - dy * pull[1])
        corners = [(x + rng.uniform(-10, 10), y + rng.uniform(-10, 10)) for x, y in corners]
    else:
        turn = math.radians(rng.uniform(-5, 5))
        cx, cy = x0 + cw / 2, y0 + ch / 2
        corners = [(cx + (x - cx) * math.cos(turn) - (y - cy) * math.sin(turn),
                    cy + (x - cx) * math.sin(turn) + (y - cy) * math.cos(turn)) for x, y in corners]
    source = [(0, 0), (w, 0), (w, h), (0, h)]
    coefficients = perspective_coefficients(source, corners)
    warped = card.transform(canvas, Image.PERSPECTIVE, coefficients, Image.BICUBIC)
    mask = Image.new("L", card.size, 255).transform(canvas, Image.PERSPECTIVE, coefficients, Image.BILINEAR)
    scene = table(rng, canvas)
    scene.paste(warped, (0, 0), mask)
    return scene


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--cards", type=int, default=2, help="cards for each layout and font")
    parser.add_argument("--seed", type=int, default=7151)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    truth = []
    number = 0
    for layout_name, layout in LAYOUTS:
        for entry in FONTS:
            fonts = Fonts(entry)
            for _ in range(args.cards):
                number += 1
                card, extras = random_card(rng)
                clean = draw_card(layout, fonts, card, extras, rng)
                quality = rng.randrange(60, 76)
                turns = rng.randrange(1, 4)
                pictures = {
                    "clean": ("png", clean),
                    "photo": ("jpg", camera(photo(clean, rng, False), rng, quality)),
                    "turned": ("jpg", camera(photo(clean, rng, False).rotate(90 * turns, expand=True), rng, quality)),
                    "angled": ("jpg", camera(photo(clean, rng, True), rng, quality)),
                }
                for kind, (ext, picture) in pictures.items():
                    name = f"{number:03d}-{kind}.{ext}"
                    path = os.path.join(args.out, name)
                    if ext == "png":
                        picture.save(path)
                    else:
                        with open(path, "wb") as out:
                            out.write(picture)
                    truth.append({"file": name, "kind": kind, "layout": layout_name, "font": fonts.name,
                                  "fields": card})
    with open(os.path.join(args.out, "truth.json"), "w", encoding="utf-8") as out:
        json.dump(truth, out, ensure_ascii=False, indent=1)
    print(f"{number} cards, {len(truth)} pictures in {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
