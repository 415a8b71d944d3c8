-- A small table of Chinese cities, read by "zel db FILE < cities.sql".
CREATE TABLE city(name TEXT PRIMARY KEY, pinyin TEXT NOT NULL, province TEXT, people INTEGER);
INSERT INTO city VALUES ('北京', 'Beijing', '北京市', 21893095);
INSERT INTO city VALUES ('上海', 'Shanghai', '上海市', 24870895);
INSERT INTO city VALUES ('广州', 'Guangzhou', '广东省', 18676605);
INSERT INTO city VALUES ('深圳', 'Shenzhen', '广东省', 17494398);
INSERT INTO city VALUES ('成都', 'Chengdu', '四川省', 20937757);
INSERT INTO city VALUES ('杭州', 'Hangzhou', '浙江省', 11936010);
INSERT INTO city VALUES ('西安', 'Xi''an', '陕西省', 12952907);
