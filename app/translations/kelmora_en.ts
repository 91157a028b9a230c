<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>TForm1</name>
    <message>
        <source>打开串口</source>
        <translation>Open port</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close port</translation>
    </message>
    <message>
        <source>设置串口</source>
        <translation>Port settings</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Operation</translation>
    </message>
    <message>
        <source>设置1</source>
        <translation>Settings 1</translation>
    </message>
    <message>
        <source>设置2</source>
        <translation>Settings 2</translation>
    </message>
    <message>
        <source>设置3</source>
        <translation>Settings 3</translation>
    </message>
    <message>
        <source>设置4</source>
        <translation>Settings 4</translation>
    </message>
</context>
<context>
    <name>TPortStatusLabel</name>
    <message>
        <source>%1：设备已移除，等待重新连接</source>
        <translation>%1: device removed, waiting for it</translation>
    </message>
    <message>
        <source>%1：设备已重新连接</source>
        <translation>%1: device back</translation>
    </message>
</context>
<context>
    <name>TRxLabel</name>
    <message>
        <source>Received %1, hex %2</source>
        <translation>Received %1, hex %2</translation>
    </message>
</context>
<context>
    <name>Tlintrexsetupdlg</name>
    <message>
        <source>串口设置</source>
        <translation>Port settings</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>&amp;Port</translation>
    </message>
    <message>
        <source>Buad Rate</source>
        <translation>&amp;Baud rate</translation>
    </message>
    <message>
        <source>Data Bits</source>
        <translation>&amp;Data bits</translation>
    </message>
    <message>
        <source>Stop Bits</source>
        <translation>&amp;Stop bits</translation>
    </message>
    <message>
        <source>Parity</source>
        <translation>P&amp;arity</translation>
    </message>
    <message>
        <source>Flow Control</source>
        <translation>&amp;Flow control</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TLintrex</name>
    <message>
        <source>Connected</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>Can&apos;t open port</source>
        <translation>Cannot open the port</translation>
    </message>
    <message>
        <source>DisConnected</source>
        <translation>Disconnected</translation>
    </message>
</context>
</TS>
