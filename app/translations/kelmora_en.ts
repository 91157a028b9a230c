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
<context>
    <name>THistoryWindow</name>
    <message>
        <source>Kelmora 历史</source>
        <translation>Kelmora history</translation>
    </message>
    <message>
        <source>历史</source>
        <translation>History</translation>
    </message>
    <message>
        <source>收发数据</source>
        <translation>Traffic</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>查找</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>查找下一个</source>
        <translation>Find next</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>另存为...</source>
        <translation>Save as...</translation>
    </message>
    <message>
        <source>记录到文件</source>
        <translation>Log to file</translation>
    </message>
    <message>
        <source>历史另存为</source>
        <translation>Save the history as</translation>
    </message>
    <message numerus="yes">
        <source>%n 条记录</source>
        <translation>
            <numerusform>%n record</numerusform>
            <numerusform>%n records</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>；从丢弃的 %n 条之后开始</source>
        <translation>
            <numerusform>; starts after %n dropped</numerusform>
            <numerusform>; starts after %n dropped</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>；已暂停，%n 条等待</source>
        <translation>
            <numerusform>; paused, %n waiting</numerusform>
            <numerusform>; paused, %n waiting</numerusform>
        </translation>
    </message>
    <message>
        <source>；记录到 %1</source>
        <translation>; logging to %1</translation>
    </message>
    <message>
        <source>；%1</source>
        <translation>; %1</translation>
    </message>
    <message>
        <source>未找到：%1</source>
        <translation>not found: %1</translation>
    </message>
    <message>
        <source>无法保存 %1：%2</source>
        <translation>cannot save %1: %2</translation>
    </message>
    <message>
        <source>已保存 %1</source>
        <translation>saved %1</translation>
    </message>
    <message>
        <source>收发数据记录到</source>
        <translation>Log the traffic to</translation>
    </message>
    <message>
        <source>无法打开 %1：%2</source>
        <translation>cannot open %1: %2</translation>
    </message>
</context>
<context>
    <name>THistoryModel</name>
    <message>
        <source>时间 (UTC)</source>
        <translation>Time (UTC)</translation>
    </message>
    <message>
        <source>方向</source>
        <translation>Dir</translation>
    </message>
    <message>
        <source>十六进制 / 事件</source>
        <translation>Hex / event</translation>
    </message>
    <message>
        <source>文本</source>
        <translation>Text</translation>
    </message>
</context>
<context>
    <name>TTrafficListener</name>
    <message>
        <source>历史</source>
        <translation>History</translation>
    </message>
    <message>
        <source>收发数据的历史 (Ctrl+H)</source>
        <translation>The traffic's history (Ctrl+H)</translation>
    </message>
</context>
</TS>
