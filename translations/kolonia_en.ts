<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru_RU">
<context>
    <name>TOverview</name>
    <message>
        <source>%1 шаг в секунду</source>
        <translation>%1 step a second</translation>
    </message>
    <message>
        <source>%1 шага в секунду</source>
        <translation>%1 steps a second</translation>
    </message>
    <message>
        <source>%1 шагов в секунду</source>
        <translation>%1 steps a second</translation>
    </message>
    <message>
        <source>Обзор</source>
        <translation>Overview</translation>
    </message>
    <message>
        <source>Один шаг</source>
        <translation>One step</translation>
    </message>
    <message>
        <source>Темп:</source>
        <translation>Pace:</translation>
    </message>
    <message>
        <source>Год %1</source>
        <translation>Year %1</translation>
    </message>
    <message>
        <source>Мужчин: %1</source>
        <translation>Men: %1</translation>
    </message>
    <message>
        <source>Женщин: %1</source>
        <translation>Women: %1</translation>
    </message>
    <message>
        <source>Всего: %1</source>
        <translation>Total: %1</translation>
    </message>
    <message>
        <source>Пауза</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Продолжить</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>Обзор…</source>
        <translation>Overview…</translation>
    </message>
</context>
<context>
    <name>charts</name>
    <message>
        <source>Год</source>
        <translation>Year</translation>
    </message>
    <message>
        <source>ru_RU</source>
        <extracomment>The locale whose digit groups and decimal sign the charts&apos; and the overview&apos;s numbers use</extracomment>
        <translation>en_US</translation>
    </message>
    <message>
        <source>Возрастная пирамида: год %1, всего %2</source>
        <translation>Age pyramid: year %1, total %2</translation>
    </message>
    <message>
        <source>Человек</source>
        <translation>Persons</translation>
    </message>
    <message>
        <source>Возраст</source>
        <translation>Age</translation>
    </message>
    <message>
        <source>Мужчины: %1</source>
        <translation>Men: %1</translation>
    </message>
    <message>
        <source>Женщины: %1</source>
        <translation>Women: %1</translation>
    </message>
    <message>
        <source>Население по годам</source>
        <translation>Population by year</translation>
    </message>
    <message>
        <source>За шаг</source>
        <translation>Per step</translation>
    </message>
    <message>
        <source>Мужчины</source>
        <translation>Men</translation>
    </message>
    <message>
        <source>Женщины</source>
        <translation>Women</translation>
    </message>
    <message>
        <source>Всего</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>Рождения</source>
        <translation>Births</translation>
    </message>
    <message>
        <source>Смерти</source>
        <translation>Deaths</translation>
    </message>
    <message>
        <source>Всего по годам, прогонов: %1</source>
        <translation>Total by year, runs: %1</translation>
    </message>
    <message>
        <source>Медиана</source>
        <translation>Median</translation>
    </message>
    <message>
        <source>25–75 %</source>
        <translation>25–75%</translation>
    </message>
    <message>
        <source>5–95 %</source>
        <translation>5–95%</translation>
    </message>
</context>
</TS>
