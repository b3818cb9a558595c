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

# Every page: its label column ends where the fields begin (field_x), the fields end at FIELD_RIGHT.
# Rows: (label, mnemonic key, label y, control, y, height, kind); kind "edit", "memo" or "button"
# (a button sits at the right end of the row of the field before it). The key is shown after the
# label as "(X)" and takes the user to the control on Alt+key; each page's keys are its own.
FIELD_RIGHT = 206
BUTTON_W = 28
PAGES = [
    ("pagebusinesscard", "PageBusinessCard", "BusinessCard", SUMMARY_EDIT, 86, [
        ("姓名：", "N", 8, "cardedName", 4, 20, "edit"),
        ("尊称：", "Z", 29, "cardedHonorname", 25, 20, "edit"),
        ("电子邮件：", "E", 51, "cardedPersonEmail", 47, 20, "edit"),
        ("移动电话：", "M", 72, "cardedMp", 68, 20, "edit"),
        ("固定电话：", "H", 93, "cardedHomeTelphone", 89, 20, "edit"),
        ("家庭传真：", "J", 115, "cardedHomeFax", 111, 20, "edit"),
        ("个人网站：", "W", 136, "cardedPersonWeb", 132, 20, "edit"),
        (None, None, 0, "bsSkinSpeedButton7", 132, 20, "button"),
        ("公司名称：", "O", 166, "cardedCompany", 162, 20, "edit"),
        ("公司地址：", "A", 187, "cardedCompanyAddress", 183, 20, "edit"),
        ("所在部门：", "D", 208, "cardedDept", 204, 20, "edit"),
        ("职务：", "T", 229, "cardedDuty", 225, 20, "edit"),
        ("业务电话：", "P", 251, "cardedOperationPhone", 247, 20, "edit"),
        ("业务传真：", "X", 272, "cardedOperationFax", 268, 20, "edit"),
        ("电子邮件：", "L", 293, "cardedCompanyEmail", 289, 20, "edit"),
        ("公司网站：", "B", 314, "cardedCompanyweb", 310, 20, "edit"),
        (None, None, 0, "bsSkinSpeedButton8", 310, 20, "button"),
    ]),
    ("pagename", "PageName", "Name", DETAIL_EDIT, 86, [
        ("姓：", "X", 11, "edFamilyName", 7, 20, "edit"),
        ("名：", "M", 33, "edGivenName", 30, 20, "edit"),
        ("尊称：", "Z", 56, "edHonorname", 53, 20, "edit"),
        ("电子邮件：", "E", 78, "edPersonEmail", 76, 20, "edit"),
        ("个人网站：", "W", 100, "edPersonWeb", 99, 20, "edit"),
        ("备注：", "N", 122, "moPersonNote", 122, 89, "memo"),
    ]),
    ("pagehome", "PageHome", "home", DETAIL_EDIT, 90, [
        ("国家/地区：", "C", 10, "edHomeCountry", 6, 20, "edit"),
        ("省/自治区：", "R", 32, "edHomeRegion", 28, 20, "edit"),
        ("城市：", "I", 55, "edHomeLocality", 51, 20, "edit"),
        ("地址：", "A", 77, "edHomeAddress", 73, 20, "edit"),
        ("邮政编码：", "P", 100, "edHomePostalCode", 96, 20, "edit"),
        ("移动电话：", "M", 122, "edMp", 118, 20, "edit"),
        ("电话：", "T", 145, "edHomeTelphone", 141, 20, "edit"),
        ("传真：", "X", 167, "edHomeFax", 163, 20, "edit"),
    ]),
    ("pagecompany", "PageCompany", "Company", DETAIL_EDIT, 90, [
        ("公司名称：", "O", 10, "edCompany", 6, 20, "edit"),
        ("国家/地区：", "C", 31, "edCompanyCountry", 27, 20, "edit"),
        ("省/自治区：", "R", 53, "edCompanyRegion", 48, 20, "edit"),
        ("城市：", "I", 74, "edCompanyLocality", 70, 20, "edit"),
        ("地址：", "A", 96, "edCompanyAddress", 91, 20, "edit"),
        ("邮政编码：", "P", 117, "edCompanyPostalCode", 112, 20, "edit"),
        ("部门：", "D", 139, "edDept", 134, 20, "edit"),
        ("职务：", "T", 160, "edDuty", 155, 20, "edit"),
        ("业务电话：", "H", 182, "edOperationPhone", 176, 20, "edit"),
        ("业务传真：", "X", 203, "edOperationFax", 197, 20, "edit"),
        ("业务网站：", "W", 225, "edCompanyweb", 218, 20, "edit"),
        ("电子邮箱：", "E", 246, "edCompanyEmail", 240, 20, "edit"),
        ("公司简介：", "B", 265, "moCompenyNote", 261, 79, "memo"),
    ]),
    # The experience page has its one field under the label, across the page.
    ("pageexperience", "PageExperience", "experience", DETAIL_EDIT, 12, [
        ("阅历：", "E", 8, "moExperience", 25, 170, "memo"),
    ]),
]

# Fields that share their row with a button.
WITH_BUTTON = {"cardedPersonWeb", "cardedCompanyweb"}

# Design texts that are not the control's own name.
DESIGN_TEXT = {"cardedPersonWeb": "http://", "cardedCompanyweb": "http://", "edHomeAddress": "edHomeStreet"}


def mnemonic(label, key):
    # "姓：" with the key X shows as "姓(X)：" and makes Alt+X its shortcut: "姓(&X)：".
    return label[:-1] + "(&" + key + ")" + label[-1]


def geometry(x, y, w, h):
    return ('<property name="geometry"><rect><x>%d</x><y>%d</y><width>%d</width><height>%d</height></rect>'
            '</property>' % (x, y, w, h))


def string_prop(name, value):
    return '<property name="%s"><string>%s</string></property>' % (name, escape(value))


def widget(cls, name, props):
    return '  <widget class="%s" name="%s">\n   %s\n  </widget>\n' % (cls, name, "\n   ".join(props))


def page(file_name, ui_class, object_name, edit_style, field_x, rows):
    body = []
    for label, key, ly, name, y, h, kind in rows:
        if kind == "button":
            # The button takes the right end of its row; the field before it leaves room for it.
            x, w = FIELD_RIGHT - BUTTON_W, BUTTON_W
        else:
            x, w = field_x, FIELD_RIGHT - field_x
        if label:
            if field_x < 40:  # the field under its label
                lx, lw, align = field_x, FIELD_RIGHT - field_x, "Qt::AlignLeft|Qt::AlignVCenter"
            else:
                lx, lw, align = 2, field_x - 4, "Qt::AlignRight|Qt::AlignVCenter"
            body.append(widget("QLabel", "lbl_" + name, [
                geometry(lx, ly, lw, 14), string_prop("text", mnemonic(label, key)),
                '<property name="alignment"><set>%s</set></property>' % align,
                '<property name="buddy"><cstring>%s</cstring></property>' % name]))
        if kind == "edit":
            if name in WITH_BUTTON:
                w -= BUTTON_W + 2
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
