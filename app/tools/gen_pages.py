#!/usr/bin/env python3
"""Writes the Designer forms of the five card editor pages from one table.

The places, sizes and design texts below are the layout of the editor; run this script after a
change and commit the .ui files it writes (app/page*.ui).
"""
import os
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE_W, PAGE_H = 218, 403

SUMMARY_EDIT = 'font: 12px "宋体"; color: rgb(0, 128, 0);'
DETAIL_EDIT = 'font: 12px "Arial";'

# (label, label x, label y, control, x, y, w, h, kind); kind "edit", "memo" or "button"
PAGES = [
    ("pagebusinesscard", "PageBusinessCard", "BusinessCard", SUMMARY_EDIT, [
        ("姓名：", 32, 8, "cardedName", 66, 4, 135, 20, "edit"),
        ("尊称：", 32, 29, "cardedHonorname", 66, 25, 135, 20, "edit"),
        ("电子邮件：", 8, 51, "cardedPersonEmail", 66, 47, 135, 20, "edit"),
        ("移动电话：", 8, 72, "cardedMp", 66, 68, 135, 20, "edit"),
        ("固定电话：", 8, 93, "cardedHomeTelphone", 66, 89, 135, 20, "edit"),
        ("家庭传真：", 8, 115, "cardedHomeFax", 66, 111, 135, 20, "edit"),
        ("个人网站：", 8, 136, "cardedPersonWeb", 66, 132, 106, 20, "edit"),
        (None, 0, 0, "bsSkinSpeedButton7", 173, 132, 28, 20, "button"),
        ("公司名称：", 8, 166, "cardedCompany", 66, 162, 135, 20, "edit"),
        ("公司地址：", 8, 187, "cardedCompanyAddress", 66, 183, 135, 20, "edit"),
        ("所在部门：", 8, 208, "cardedDept", 66, 204, 135, 20, "edit"),
        ("职务：", 32, 229, "cardedDuty", 66, 225, 135, 20, "edit"),
        ("业务电话：", 8, 251, "cardedOperationPhone", 66, 247, 135, 20, "edit"),
        ("业务传真：", 8, 272, "cardedOperationFax", 66, 268, 135, 20, "edit"),
        ("电子邮件：", 8, 293, "cardedCompanyEmail", 66, 289, 135, 20, "edit"),
        ("公司网站：", 8, 314, "cardedCompanyweb", 66, 310, 106, 20, "edit"),
        (None, 0, 0, "bsSkinSpeedButton8", 174, 310, 27, 20, "button"),
    ]),
    ("pagename", "PageName", "Name", DETAIL_EDIT, [
        ("姓(X)：", 27, 11, "edFamilyName", 68, 7, 132, 20, "edit"),
        ("名(M)：", 27, 33, "edGivenName", 68, 30, 132, 20, "edit"),
        ("尊称(Z)：", 15, 56, "edHonorname", 68, 53, 132, 20, "edit"),
        ("电子邮件：", 9, 78, "edPersonEmail", 68, 76, 132, 20, "edit"),
        ("个人网站：", 9, 100, "edPersonWeb", 68, 99, 132, 20, "edit"),
        ("备注：", 33, 122, "moPersonNote", 68, 122, 132, 89, "memo"),
    ]),
    ("pagehome", "PageHome", "home", DETAIL_EDIT, [
        ("国家/地区：", 16, 10, "edHomeCountry", 80, 6, 121, 20, "edit"),
        ("省/自治区：", 16, 32, "edHomeRegion", 80, 28, 121, 20, "edit"),
        ("城市：", 46, 55, "edHomeLocality", 80, 51, 121, 20, "edit"),
        ("地址：", 46, 77, "edHomeAddress", 80, 73, 121, 20, "edit"),
        ("邮政编码：", 22, 100, "edHomePostalCode", 80, 96, 121, 20, "edit"),
        ("移动电话：", 22, 122, "edMp", 80, 118, 121, 20, "edit"),
        ("电话：", 46, 145, "edHomeTelphone", 80, 141, 121, 20, "edit"),
        ("传真：", 46, 167, "edHomeFax", 80, 163, 121, 20, "edit"),
    ]),
    ("pagecompany", "PageCompany", "Company", DETAIL_EDIT, [
        ("公司名称：", 19, 10, "edCompany", 80, 6, 126, 20, "edit"),
        ("国家/地区：", 13, 31, "edCompanyCountry", 80, 27, 126, 20, "edit"),
        ("省/自治区：", 13, 53, "edCompanyRegion", 80, 48, 126, 20, "edit"),
        ("城市：", 43, 74, "edCompanyLocality", 80, 70, 126, 20, "edit"),
        ("地址：", 43, 96, "edCompanyAddress", 80, 91, 126, 20, "edit"),
        ("邮政编码：", 19, 117, "edCompanyPostalCode", 80, 112, 126, 20, "edit"),
        ("部门：", 43, 139, "edDept", 80, 134, 126, 20, "edit"),
        ("职务：", 43, 160, "edDuty", 80, 155, 126, 20, "edit"),
        ("业务电话：", 19, 182, "edOperationPhone", 80, 176, 126, 20, "edit"),
        ("业务传真：", 19, 203, "edOperationFax", 80, 197, 126, 20, "edit"),
        ("业务网站：", 19, 225, "edCompanyweb", 80, 218, 126, 20, "edit"),
        ("电子邮箱：", 19, 246, "edCompanyEmail", 80, 240, 126, 20, "edit"),
        ("公司简介：", 19, 265, "moCompenyNote", 80, 261, 126, 79, "memo"),
    ]),
    ("pageexperience", "PageExperience", "experience", DETAIL_EDIT, [
        ("阅历：", 12, 8, "moExperience", 12, 25, 190, 170, "memo"),
    ]),
]

# Design texts that are not the control's own name.
DESIGN_TEXT = {"cardedPersonWeb": "http://", "cardedCompanyweb": "http://", "edHomeAddress": "edHomeStreet"}


def mnemonic(label):
    # "姓(X)：" shows as it always did and makes Alt+X its shortcut: "姓(&X)：".
    for i in range(len(label) - 2):
        if label[i] == "(" and label[i + 1].isascii() and label[i + 1].isalpha() and label[i + 2] == ")":
            return label[:i + 1] + "&" + label[i + 1:]
    return label


def text_width(text):
    # 12-pixel face: a Chinese character is 12 pixels wide, a Latin one about 7.
    return sum(12 if ord(c) > 0x2e7f else 7 for c in text) + 2


def geometry(x, y, w, h):
    return ('<property name="geometry"><rect><x>%d</x><y>%d</y><width>%d</width><height>%d</height></rect>'
            '</property>' % (x, y, w, h))


def string_prop(name, value):
    return '<property name="%s"><string>%s</string></property>' % (name, escape(value))


def widget(cls, name, props):
    return '  <widget class="%s" name="%s">\n   %s\n  </widget>\n' % (cls, name, "\n   ".join(props))


def page(file_name, ui_class, object_name, edit_style, rows):
    body = []
    label_no = 0
    for label, lx, ly, name, x, y, w, h, kind in rows:
        if label:
            label_no += 1
            props = [geometry(lx, ly, text_width(label), 14), string_prop("text", mnemonic(label))]
            # A label that names a key ("姓(X)：") takes the user to its control on Alt+key.
            if mnemonic(label) != label:
                props.append('<property name="buddy"><cstring>%s</cstring></property>' % name)
            body.append(widget("QLabel", "lbl_" + name, props))
        if kind == "edit":
            style = edit_style  # one face and size for every field of a page
            body.append(widget("QLineEdit", name, [
                geometry(x, y, w, h), string_prop("text", DESIGN_TEXT.get(name, name)),
                string_prop("styleSheet", style)]))
        elif kind == "memo":
            body.append(widget("QPlainTextEdit", name, [
                geometry(x, y, w, h), string_prop("plainText", name),
                '<property name="verticalScrollBarPolicy"><enum>Qt::ScrollBarAlwaysOn</enum></property>',
                '<property name="horizontalScrollBarPolicy"><enum>Qt::ScrollBarAlwaysOff</enum></property>']))
        else:
            body.append(widget("QPushButton", name, [
                geometry(x, y, w, h), string_prop("text", "打开"),
                '<property name="focusPolicy"><enum>Qt::TabFocus</enum></property>']))
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0">\n <class>%s</class>\n'
           ' <widget class="QWidget" name="%s">\n  %s\n%s </widget>\n <resources/>\n <connections/>\n</ui>\n'
           % (ui_class, object_name, geometry(0, 0, PAGE_W, PAGE_H), "".join(body)))
    with open(os.path.join(HERE, file_name + ".ui"), "w", encoding="utf-8") as f:
        f.write(xml)


if __name__ == "__main__":
    for p in PAGES:
        page(*p)
