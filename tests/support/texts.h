// SPDX-License-Identifier: LGPL-3.0-or-later
// The window's own texts, as the operator sees them: titles, pages, buttons and messages.
// Tests compare against these, so that a changed message is changed in one place.
#pragma once

#include <QString>
#include <QStringList>

namespace texts {

// Pages.
inline const QString printPage = QStringLiteral("黑色有效区域");
inline const QString erasePage = QStringLiteral("擦写区域");
inline const QString firmwarePage = QStringLiteral("固件升级");
inline const QString aboutPage = QStringLiteral("关于");

// Window title of the shipped configTool.ini.
inline const QString defaultTitle = QStringLiteral("卡片工具");

// Notes under the template previews, for a card of maxL x minL.
inline QString printNote(int maxL, int minL)
{
    return QStringLiteral(
               "注意:该图片黑色部分是有效打印区域\n且图片为\"%1x%2\"或者\"%2x%1\"大小的bmp图片")
        .arg(maxL)
        .arg(minL);
}
inline QString eraseNote(int maxL, int minL)
{
    return QStringLiteral(
               "注意:该图片黑色部分是擦写区域\n且图片为\"%1x%2\"或者\"%2x%1\"大小的bmp图片")
        .arg(maxL)
        .arg(minL);
}

// Choosing and storing a template.
inline const QString chooseImageTitle = QStringLiteral("选择图片");
inline const QString askTitle = QStringLiteral("提示");
inline const QString askText = QStringLiteral("是否选择此图片？");
inline const QString confirm = QStringLiteral("确认");
inline const QString decline = QStringLiteral("取消");
inline const QString attention = QStringLiteral("注意");
inline const QString unreadableText = QStringLiteral("无法读取该图片文件,请重新选择");
inline const QString formatText = QStringLiteral("图片不是单色图或者不是bmp格式,请重新选择确认");
inline QString sizeText(int maxL, int minL)
{
    return QStringLiteral("图片尺寸不符合\"%1x%2\"或者\"%2x%1\"").arg(maxL).arg(minL);
}
inline const QString storeFailedPrefix = QStringLiteral("模板未能保存：");
inline const QString storeFailedSuffix = QStringLiteral("。原有的模板保持不变。");

// Firmware upload.
inline const QString sentTitle = QStringLiteral("完成");
inline const QString sentText =
    QStringLiteral("固件数据已经发送完毕, 请根据打印机面板进行后续操作!");
inline const QString errorTitle = QStringLiteral("错误");
inline const QString sendFailedText = QStringLiteral("发送数据到打印机出错, \r\n请检查打印机状态!");
inline const QString tooLargeText = QStringLiteral("固件文件太大, 无法发送!");
inline const QString noFirmwareText = QStringLiteral("请先选择固件文件, 未发送任何数据!");
inline const QString unopenableFirmwareText =
    QStringLiteral("无法打开固件文件, 或它不是普通文件, 未发送任何数据!");
inline const QString printerBusyText =
    QStringLiteral("另一个程序正在向这台打印机上传固件, 请等它结束后再试!");
// %1 the line, %2 what is wrong with it.
inline const QString damagedText = QStringLiteral("固件文件已损坏(第%1行: %2), 未发送任何数据!");

} // namespace texts

namespace texts {

// The files the four template slots store to in the application directory: print front,
// print back, erase front, erase back.
inline const QStringList templateFiles = {QStringLiteral("kValid.bmp"),
                                          QStringLiteral("kValidR.bmp"),
                                          QStringLiteral("erasing_custom.bmp"),
                                          QStringLiteral("erasing_custom_r.bmp")};

} // namespace texts
